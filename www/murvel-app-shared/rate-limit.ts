// A bound on how often something may happen: `burst` at once, then one more
// every `intervalMs` (a token bucket). The clock comes in as an argument.
export interface RateBound {
  burst: number;
  intervalMs: number;
}

// Takes one attempt: true when it is allowed. `ready` tells, without taking
// anything, whether an attempt now would be: a caller whose attempt costs
// work before it knows whether it counts asks first.
export interface RateLimit {
  (): boolean;
  ready(): boolean;
}

// The program's own bounds on what pages set off on the desktop (native
// limits: notifications, links handed to the opener). The page holds a chat
// to them before it calls the native side, so that a flood is dropped where
// it arrives, and costs no call.
export const DESKTOP_NOTIFICATIONS: RateBound = { burst: 20, intervalMs: 1000 };
export const DESKTOP_OPENS: RateBound = { burst: 10, intervalMs: 3000 };
// Pop-out windows a chat asks for are paced as the links it hands to the
// opener are.
export const DESKTOP_POPOUTS: RateBound = DESKTOP_OPENS;

export function createRateLimit(bound: RateBound, now: () => number): RateLimit {
  let tokens = bound.burst;
  let last = now();
  const refill = () => {
    const t = now();
    if (t > last && bound.intervalMs > 0) {
      const earned = Math.floor((t - last) / bound.intervalMs);
      if (earned > 0) {
        tokens = Math.min(bound.burst, tokens + earned);
        last = tokens === bound.burst ? t : last + earned * bound.intervalMs;
      }
    }
  };
  const take = () => {
    refill();
    if (tokens <= 0) return false;
    tokens -= 1;
    return true;
  };
  return Object.assign(take, {
    ready: () => {
      refill();
      return tokens > 0;
    },
  });
}

// Lines about one kind of event, bounded per source (an origin, a window):
// at most `lines` in any `windowMs` from the first of them; the rest are
// only counted, and when the window ends one line says how many were left
// out. A source past `sources` shares one count with the others like it, so
// a page that makes up new sources cannot grow the table. The caller's text
// is built only for a line that is written.
export interface LineBudgetDeps {
  write(line: string): void;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  lines?: number;
  windowMs?: number;
  sources?: number;
}

export const LINE_BUDGET = { lines: 3, windowMs: 1000, sources: 16 };
const OTHER_SOURCES = 'other';

export function createLineBudget(deps: LineBudgetDeps): (source: string, line: () => string) => void {
  const max = deps.lines ?? LINE_BUDGET.lines;
  const windowMs = deps.windowMs ?? LINE_BUDGET.windowMs;
  const room = deps.sources ?? LINE_BUDGET.sources;
  const seen = new Map<string, { start: number; written: number; leftOut: number; summing: boolean }>();

  return (source, line) => {
    const t = deps.now();
    let key = source;
    let s = seen.get(key);
    if (!s) {
      if (seen.size >= room) {
        for (const [k, v] of seen) if (t - v.start >= windowMs && !v.summing) seen.delete(k);
        if (seen.size >= room) key = OTHER_SOURCES;
      }
      s = seen.get(key) ?? { start: t, written: 0, leftOut: 0, summing: false };
      seen.set(key, s);
    }
    if (t - s.start >= windowMs) {
      s.start = t;
      s.written = 0;
    }
    if (s.written < max) {
      s.written++;
      deps.write(line());
      return;
    }
    s.leftOut++;
    if (s.summing) return;
    s.summing = true;
    const entry = s;
    deps.setTimeout(() => {
      entry.summing = false;
      const n = entry.leftOut;
      entry.leftOut = 0;
      if (n > 0) deps.write(`left out ${n} lines from=${key}`);
    }, Math.max(0, entry.start + windowMs - t));
  };
}

// Runs `run` for one item at a time. Of the items that come while one runs,
// only the last of each key waits, and runs after it: a source that sends
// without end costs a run now and then, not one per item. `run` reports
// its own failures; the promise of an item that only waits ends at once.
export function createLastWaits<T>(run: (item: T) => Promise<void>): (key: string, item: T) => Promise<void> {
  let running = false;
  const waiting = new Map<string, T>();
  return async (key, item) => {
    waiting.delete(key);
    waiting.set(key, item);
    if (running) return;
    running = true;
    try {
      for (const [k, next] of waiting) {
        waiting.delete(k);
        await run(next);
      }
    } finally {
      running = false;
    }
  };
}
