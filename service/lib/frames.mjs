// The frames that show the service's page while test control is on. Each
// page opens an event stream to the service (GET /__frame/{id}/events), over
// which the control sends it commands; the page reports every window message
// it receives and acknowledges every command.

const ACK_TIMEOUT_MS = 15000;

export class Frame {
  constructor(id) {
    this.id = id;
    this.info = {};
    this.loadedMono = null;
    this.createdAt = Date.now();
    this.received = [];
    this.nextReceived = 1;
    this.streams = new Set();
    this.queue = [];
    this.waiting = new Map();
    this.nextCommand = 1;
  }

  hello(info) {
    this.info = { ...this.info, ...info, seenAt: Date.now() };
  }

  loaded(mono, info) {
    this.info = { ...info, ...this.info };
    this.loadedMono = mono;
  }

  record(message) {
    this.received.push({ seq: this.nextReceived++, time: Date.now(), ...message });
    if (this.received.length > 2000) this.received.shift();
  }

  attach(res) {
    this.streams.add(res);
    res.on('close', () => this.streams.delete(res));
    for (const item of this.queue.splice(0)) this.push(item);
  }

  push(item) {
    const data = `data: ${JSON.stringify(item)}\n\n`;
    const stream = [...this.streams].at(-1);
    if (stream) stream.write(data);
    else this.queue.push(item);
  }

  // Sends a command; resolves with the page's acknowledgement.
  command(command) {
    const seq = this.nextCommand++;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(seq);
        resolve({ ok: false, error: `frame ${this.id} did not acknowledge the command within ${ACK_TIMEOUT_MS} ms` });
      }, ACK_TIMEOUT_MS);
      this.waiting.set(seq, (ack) => {
        clearTimeout(timer);
        resolve(ack);
      });
      this.push({ seq, command });
    });
  }

  ack(seq, ack) {
    const waiter = this.waiting.get(seq);
    if (!waiter) return false;
    this.waiting.delete(seq);
    waiter(ack);
    return true;
  }

  close() {
    for (const res of this.streams) res.end();
    for (const [, waiter] of this.waiting) waiter({ ok: false, error: 'the service was reset' });
    this.waiting.clear();
  }

  summary() {
    return { id: this.id, ...this.info, createdAt: this.createdAt, loadedMono: this.loadedMono, connected: this.streams.size > 0, received: this.received };
  }
}

export function frameOf(state, id, create = false) {
  let frame = state.frames.get(id);
  if (!frame && create) {
    frame = new Frame(id);
    state.frames.set(id, frame);
  }
  return frame ?? null;
}
