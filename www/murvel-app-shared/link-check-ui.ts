// The live check under a chat-link input: waits for a pause in typing, looks
// the link up and paints one result line. Older checks go stale by sequence
// number, so only the newest answer is shown.

import {
  describeLookup,
  lookupLink,
  memberPart,
  resolveLinkInput,
  type HttpIo,
  type LookupResult,
  type Tone,
} from './link-resolver';

export const CHECK_DELAY_MS = 450;
const SVG_NS = 'http://www.w3.org/2000/svg';

// One inline image per tone: a tick, a triangle with "!", a circle with "!".
export const ICONS: Readonly<Record<Tone, { circle: boolean; path: string }>> = Object.freeze({
  success: { circle: false, path: 'm5 12 5 5 9-10' },
  warning: { circle: false, path: 'M12 4 2 20h20ZM12 10v4M12 17h.01' },
  danger: { circle: true, path: 'M12 7v6M12 16h.01' },
});

export function toneIcon(doc: Document, tone: Tone): Element {
  const icon = ICONS[tone] ?? ICONS.danger;
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  if (icon.circle) {
    const c = doc.createElementNS(SVG_NS, 'circle');
    c.setAttribute('cx', '12');
    c.setAttribute('cy', '12');
    c.setAttribute('r', '9');
    svg.appendChild(c);
  }
  const p = doc.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', icon.path);
  svg.appendChild(p);
  return svg;
}

export function spinner(doc: Document): HTMLElement {
  const s = doc.createElement('span');
  s.className = 'spinner';
  s.setAttribute('aria-hidden', 'true');
  return s;
}

export function clearLine(el: HTMLElement): void {
  el.textContent = '';
  el.removeAttribute('data-tone');
}

export function renderLookup(el: HTMLElement, what?: LookupResult | 'checking' | null): void {
  clearLine(el);
  if (!what) return;
  const doc = el.ownerDocument;
  if (what === 'checking') {
    el.append(spinner(doc), doc.createTextNode('Checking the link…'));
    return;
  }
  const { tone, text } = describeLookup(what);
  el.setAttribute('data-tone', tone);
  el.appendChild(toneIcon(doc, tone));
  const block = doc.createElement('span');
  if (what.status === 'found' && what.link) {
    const name = doc.createElement('b');
    name.textContent = what.link.name;
    block.append(doc.createTextNode('Found '), name, doc.createTextNode(memberPart(what.link.memberCount)));
    if (what.link.customDomain) block.append(doc.createTextNode(' · ' + what.link.host));
  } else {
    block.textContent = text;
  }
  el.appendChild(block);
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LinkChecker {
  submit(): Promise<LookupResult>;
  reset(): void;
}

export function createLinkChecker(opts: {
  input: HTMLInputElement;
  output: HTMLElement;
  getBaseUrl: () => string;
  onChange?: (result: LookupResult | null) => void;
  io: HttpIo;
  timers?: Timers;
}): LinkChecker {
  const { input, output, io } = opts;
  const timers: Timers = opts.timers ?? {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const onChange = opts.onChange ?? (() => {});
  let seq = 0;
  let timer: unknown = null;
  let settled: { value: string; result: LookupResult } | null = null;

  const cancelTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };

  async function check(value: string): Promise<LookupResult> {
    const mine = ++seq;
    const resolved = resolveLinkInput(value, opts.getBaseUrl());
    if (!resolved.ok) {
      const result: LookupResult = { status: resolved.error };
      if (mine === seq) {
        settled = { value, result };
        renderLookup(output, value.trim() ? result : null);
        input.removeAttribute('aria-busy');
        onChange(result);
      }
      return result;
    }
    renderLookup(output, 'checking');
    input.setAttribute('aria-busy', 'true');
    const result = await lookupLink(resolved, io);
    if (mine !== seq) return result;
    input.removeAttribute('aria-busy');
    settled = { value, result };
    renderLookup(output, result);
    input.setAttribute('aria-invalid', result.status === 'found' ? 'false' : 'true');
    onChange(result);
    return result;
  }

  input.addEventListener('input', () => {
    cancelTimer();
    // The text changed: a look-up still running is for other text now.
    seq++;
    input.removeAttribute('aria-busy');
    onChange(null);
    const value = input.value;
    if (!value.trim()) {
      renderLookup(output, null);
      input.removeAttribute('aria-invalid');
      return;
    }
    timer = timers.setTimeout(() => {
      timer = null;
      void check(value);
    }, CHECK_DELAY_MS);
  });

  return {
    submit() {
      cancelTimer();
      if (settled && settled.value === input.value) return Promise.resolve(settled.result);
      return check(input.value);
    },
    reset() {
      cancelTimer();
      seq++;
      settled = null;
      input.value = '';
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-busy');
      renderLookup(output, null);
      onChange(null);
    },
  };
}
