// A bound on how often something may happen: `burst` at once, then one more
// every `intervalMs` (a token bucket). The clock comes in as an argument.
export interface RateBound {
  burst: number;
  intervalMs: number;
}

export function createRateLimit(bound: RateBound, now: () => number): () => boolean {
  let tokens = bound.burst;
  let last = now();
  return () => {
    const t = now();
    if (t > last && bound.intervalMs > 0) {
      const earned = Math.floor((t - last) / bound.intervalMs);
      if (earned > 0) {
        tokens = Math.min(bound.burst, tokens + earned);
        last = tokens === bound.burst ? t : last + earned * bound.intervalMs;
      }
    }
    if (tokens <= 0) return false;
    tokens -= 1;
    return true;
  };
}
