// Work the page starts on its own that goes to a service (the link-level
// sync's requests, its pushes and stores, the refresh loop's renewals): a
// few at a time, in the order asked, and none started while the user's own
// chat is being switched to or loaded. Work that waits for all of it to be
// over (the media question) asks for the queue's end. A request already under way finishes; the next one waits
// until the chat is shown (or the error or first-run view), so the chat's
// link check and its own requests never queue behind a batch on the same
// service. The signatures of the likely next chats are not queued here:
// they are a quick native call that reaches no service, and they wait only
// until the chat is shown (the loader's `whenNotLoading`), so that a switch
// soon after finds them.

// At most this many background tasks run at once: a service gets a handful
// of connections from the engine, and the chat needs the rest.
export const BACKGROUND_LIMIT = 2;

export interface BackgroundDeps {
  // Runs the function at once when no chat is being switched to or loaded,
  // else as soon as that is over.
  whenIdle(fn: () => void): void;
  limit?: number;
}

export interface Background {
  // Runs the task in its turn; settles as the task does.
  run<T>(task: () => Promise<T>): Promise<T>;
  // Runs the function once no task runs or waits (at once when none does).
  whenDrained(fn: () => void): void;
  // Tasks running and waiting (for tests and the benchmark's notes).
  counts(): { running: number; waiting: number };
}

export function createBackground(deps: BackgroundDeps): Background {
  const limit = Math.max(1, deps.limit ?? BACKGROUND_LIMIT);
  const waiting: (() => void)[] = [];
  const drained: (() => void)[] = [];
  let running = 0;
  let gateAsked = false;

  function drainedNow(): void {
    if (running > 0 || waiting.length > 0) return;
    for (const fn of drained.splice(0)) {
      try {
        fn();
      } catch {
        // One caller's failure keeps nothing else from running.
      }
    }
  }

  function pump(): void {
    if (gateAsked || running >= limit || waiting.length === 0) return;
    gateAsked = true;
    deps.whenIdle(() => {
      gateAsked = false;
      while (running < limit && waiting.length > 0) waiting.shift()!();
    });
  }

  function run<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      waiting.push(() => {
        running++;
        let done: Promise<T>;
        try {
          done = Promise.resolve(task());
        } catch (error) {
          done = Promise.reject(error);
        }
        done.then(resolve, reject).finally(() => {
          running--;
          pump();
          drainedNow();
        });
      });
      pump();
    });
  }

  function whenDrained(fn: () => void): void {
    drained.push(fn);
    drainedNow();
  }

  return { run, whenDrained, counts: () => ({ running, waiting: waiting.length }) };
}

// For callers given no queue: every task at once.
export const immediate: Background = {
  run: (task) => task(),
  whenDrained: (fn) => fn(),
  counts: () => ({ running: 0, waiting: 0 }),
};
