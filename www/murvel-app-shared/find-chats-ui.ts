// The find-my-chats dialog's logic: one look-up at a time (older runs go
// stale by sequence number), the result line and one row per found link.

import { describeFind, findMyLinks, type FindResult, type FoundChat } from './chat-home';
import { clearLine, spinner, toneIcon } from './link-check-ui';
import type { HttpIo } from './link-resolver';
import { getInitials } from './shell-ui';

export function renderStatus(el: HTMLElement, what?: FindResult | 'checking' | null): void {
  clearLine(el);
  if (!what) return;
  const doc = el.ownerDocument;
  if (what === 'checking') {
    el.append(spinner(doc), doc.createTextNode('Looking for your chats…'));
    return;
  }
  const { tone, text } = describeFind(what);
  el.setAttribute('data-tone', tone);
  const block = doc.createElement('span');
  block.textContent = text;
  el.append(toneIcon(doc, tone), block);
}

export function renderRows(
  list: HTMLElement,
  links: readonly FoundChat[],
  knownCodes: Iterable<string> | null | undefined,
  onPick: (link: FoundChat) => void,
): void {
  const doc = list.ownerDocument;
  const known = new Set(knownCodes ?? []);
  list.textContent = '';
  for (const link of links) {
    const saved = known.has(link.linkCode);
    const item = doc.createElement('li');
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'findrow';
    button.setAttribute('aria-label', 'Open ' + link.name + (saved ? ', already on this device' : ''));

    const tile = doc.createElement('span');
    tile.className = 'tile tile--sm';
    tile.setAttribute('aria-hidden', 'true');
    tile.textContent = getInitials(link.name);

    const text = doc.createElement('span');
    text.className = 'findrow__text';
    const name = doc.createElement('b');
    name.textContent = link.name;
    const meta = doc.createElement('span');
    meta.className = 'meta';
    meta.textContent = '/in/' + link.linkCode + (saved ? ' · on this device' : '');
    text.append(name, meta);

    const go = doc.createElement('span');
    go.className = 'findrow__go';
    go.setAttribute('aria-hidden', 'true');
    go.textContent = saved ? 'Open' : 'Add';

    button.append(tile, text, go);
    button.addEventListener('click', () => onPick({ linkCode: link.linkCode, name: link.name }));
    item.appendChild(button);
    list.appendChild(item);
  }
}

export interface FindChats {
  run(): Promise<FindResult>;
  last(): FindResult | null;
  reset(): void;
}

export function createFindChats(opts: {
  form: HTMLFormElement;
  input: HTMLInputElement;
  output: HTMLElement;
  list: HTMLElement;
  getBaseUrl: () => string;
  getKnownCodes?: () => Iterable<string>;
  onPick: (link: FoundChat) => void;
  onResult?: (result: FindResult | null) => void;
  io: HttpIo;
}): FindChats {
  const { form, input, output, list } = opts;
  let seq = 0;
  let shown: FindResult | null = null;

  async function run(): Promise<FindResult> {
    const mine = ++seq;
    list.textContent = '';
    renderStatus(output, 'checking');
    input.setAttribute('aria-busy', 'true');
    const result = await findMyLinks(opts.getBaseUrl(), input.value, opts.io);
    if (mine !== seq) return result;
    input.removeAttribute('aria-busy');
    input.setAttribute('aria-invalid', result.status === 'found' ? 'false' : 'true');
    shown = result;
    renderStatus(output, result);
    if (result.status === 'found') renderRows(list, result.links, opts.getKnownCodes?.(), opts.onPick);
    opts.onResult?.(result);
    return result;
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    void run();
  });

  return {
    run,
    last: () => shown,
    reset() {
      seq++;
      shown = null;
      input.value = '';
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-busy');
      list.textContent = '';
      renderStatus(output, null);
      opts.onResult?.(null);
    },
  };
}
