// The unread counts a chat reports, written to the native side per
// workspace, a burst of reports (a chat reports with every message) as few
// writes: the first report goes at once, the ones after it wait out a pause
// and go as one, with the last count. A count is written even when it is
// the one this writer wrote last: another window showing the same workspace
// may have written its own since, and only the store knows what it holds
// (the native side skips a count it already has). Timers come in as
// arguments.

// The pause after a write in which further reports are gathered.
export const UNREAD_WRITE_DELAY_MS = 500;

export interface UnreadWriterDeps {
  write(id: string, count: number): Promise<unknown> | void;
  // Every count that goes out, written or not (the page's own summaries
  // follow the page's copy, which other changes may have moved meanwhile).
  settled?(id: string, count: number): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  delayMs?: number;
}

export function createUnreadWriter(deps: UnreadWriterDeps) {
  const waiting = new Map<string, number>();
  let timer: unknown = null;

  function send(): void {
    const due = [...waiting];
    waiting.clear();
    for (const [id, count] of due) {
      try {
        deps.settled?.(id, count);
      } catch {
        // The page's summaries are its own; the write goes on.
      }
      try {
        const p = deps.write(id, count);
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch {
        // The next report writes again.
      }
    }
  }

  // The pause after a write: reports in it go when it ends, and start the
  // next pause.
  function pause(): void {
    timer = deps.setTimeout(() => {
      timer = null;
      if (waiting.size === 0) return;
      send();
      pause();
    }, deps.delayMs ?? UNREAD_WRITE_DELAY_MS);
  }

  return {
    // A count the chat of workspace `id` reported.
    report(id: string, count: number): void {
      waiting.set(id, count);
      if (timer !== null) return;
      send();
      pause();
    },
    // Sends what waits at once.
    flush(): void {
      if (timer !== null) deps.clearTimeout(timer);
      timer = null;
      send();
    },
  };
}
