// The service's web application as the desktop program's frame shows it:
// the embedded chat of one link, or the account pages below /my. It speaks
// the frame side of the window-message bridge with the page that hosts it:
// "ready" to its parent at once, then, once "init" has named the host's
// origin, it posts only to that origin and accepts only messages that its
// parent window sends from it.
(() => {
  'use strict';

  const PREFIX = 'MURVEL_APP:';
  const config = JSON.parse(document.getElementById('tv-config').textContent);
  const compact = config.view === 'widget';
  const hosted = window.parent !== window;
  const frameId = `f${Math.random().toString(36).slice(2, 10)}${Date.now().toString(36)}`;

  const state = {
    initOrigin: null,
    init: null,
    session: null,
    grants: {},
    themeMode: config.theme,
    workspaces: [],
    menu: [],
    menuOpen: false,
    conversations: makeConversations(config.linkCode || 'account'),
    selected: null,
    status: '',
    pendingCalls: new Map(),
    nextCall: 1,
    searchScript: null,
    lastSearchId: undefined,
  };

  // --- small helpers -------------------------------------------------------

  // 24 hexadecimal digits, stable per link and index, as conversation ids are.
  function objectId(seed) {
    let out = '';
    let h = 2166136261;
    for (let round = 0; out.length < 24; round += 1) {
      for (const ch of `${seed}#${round}`) {
        h ^= ch.codePointAt(0);
        h = Math.imul(h, 16777619) >>> 0;
      }
      out += h.toString(16).padStart(8, '0');
    }
    return out.slice(0, 24);
  }

  function makeConversations(code) {
    return [
      { name: 'General', unread: 2, messages: ['Welcome to the chat.', 'The weekly notes are up.'] },
      { name: 'Support', unread: 0, messages: ['How can we help?'] },
      { name: 'Random', unread: 1, messages: ['Anyone for lunch?'] },
    ].map((c, i) => ({ ...c, id: objectId(`${code}/${i}`) }));
  }

  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  const unreadTotal = () => state.conversations.reduce((sum, c) => sum + c.unread, 0);

  function ancestorOrigin() {
    const list = window.location.ancestorOrigins;
    return list && list.length ? list[0] : '*';
  }

  // --- posting to the host -------------------------------------------------

  function postRaw(message, targetOrigin) {
    if (!hosted) return false;
    window.parent.postMessage(message, targetOrigin);
    return true;
  }

  // Everything but "ready" waits for "init": until then the host's origin is
  // not known, and nothing but "ready" may go to an unknown origin.
  function post(method, payload, callId) {
    if (!state.initOrigin) return false;
    const message = { type: PREFIX + method };
    if (payload !== undefined) message.payload = payload;
    if (callId !== undefined) message.callId = callId;
    return postRaw(message, state.initOrigin);
  }

  // A request that wants an answer; resolves with the "response" message.
  function call(method, payload, timeoutMs = 15000) {
    const callId = `c${state.nextCall++}-${frameId}`;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        state.pendingCalls.delete(callId);
        resolve({ error: 'no answer' });
      }, timeoutMs);
      state.pendingCalls.set(callId, (reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      if (!post(method, payload, callId)) {
        clearTimeout(timer);
        state.pendingCalls.delete(callId);
        resolve({ error: 'not connected to the app' });
      }
    });
  }

  // --- theme ---------------------------------------------------------------

  function effectiveTheme(mode) {
    if (mode === 'light' || mode === 'dark') return mode;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }

  function paintTheme(mode) {
    state.themeMode = ['light', 'dark', 'system'].includes(mode) ? mode : 'system';
    const effective = effectiveTheme(state.themeMode);
    document.documentElement.dataset.theme = effective;
    document.documentElement.style.colorScheme = effective;
    return effective;
  }

  function reportTheme() {
    post('onThemeLoaded', {
      primaryColor: config.link ? config.link.primaryColor : null,
      mode: effectiveTheme(state.themeMode),
      themeMode: state.themeMode,
    });
  }

  // --- messages from the host ------------------------------------------------

  const SHELL_HANDLERS = {
    init(message, event) {
      state.initOrigin = event.origin;
      state.init = message.payload && typeof message.payload === 'object' ? message.payload : {};
      reportTheme();
      if (config.kind === 'chat' && !config.link) post('onLinkNotFound');
      else if (config.link && config.link.status !== 'ACTIVE') post('onLinkUnavailable', { state: config.link.status.toLowerCase() });
      render();
    },
    // Under test control a page can be told to take its time with the
    // session it is handed, as a chat that checks it with its service first
    // would; until then it stays as it has drawn itself.
    restoreSession(message) {
      const p = message.payload;
      const restore = () => {
        state.session = p && typeof p.accessToken === 'string' && p.accessToken ? p : null;
        if (state.session) sessionStarted();
        render();
      };
      if (config.restoreDelayMs > 0) setTimeout(restore, config.restoreDelayMs);
      else restore();
    },
    restoreGrants(message) {
      state.grants = message.payload && typeof message.payload === 'object' ? message.payload : {};
    },
    theme(message) {
      paintTheme(message.mode);
      reportTheme();
    },
    workspaces(message) {
      state.workspaces = Array.isArray(message.payload && message.payload.items) ? message.payload.items : [];
      render();
    },
    appMenu(message) {
      state.menu = Array.isArray(message.payload && message.payload.items) ? message.payload.items : [];
      render();
    },
    searchConversations(message) {
      const p = message.payload || {};
      answerSearch(typeof p.q === 'string' ? p.q : '', p.requestId);
    },
    // A conversation of this link opens here; one of another link opens as
    // the rail's tiles do, through the host, with the conversation in the
    // link's address.
    openSearchResult(message) {
      const p = message.payload || {};
      const other = searchedLinks().find((l) => l.code !== config.linkCode && l.conversations.some((c) => c.id === p.conversationId));
      if (other) {
        post('openExternal', { url: `${location.origin}/in/${encodeURIComponent(other.code)}?conv=${encodeURIComponent(p.conversationId)}` });
        return;
      }
      if (state.conversations.some((c) => c.id === p.conversationId)) select(p.conversationId);
      showStatus(`Opened ${p.kind === 'message' ? 'message' : 'conversation'} ${String(p.messageId || p.conversationId)}`);
    },
    runAction(message) {
      const id = message.payload && message.payload.id;
      showStatus(`Action ${typeof id === 'string' ? id : '?'}`);
    },
    setStatus(message) {
      const p = message.payload || {};
      showStatus(`Status: ${p.state === 'custom' ? `${p.emoji || ''} ${p.text || ''}`.trim() : p.state || 'active'}`);
    },
    response(message) {
      const done = state.pendingCalls.get(message.callId);
      if (done) {
        state.pendingCalls.delete(message.callId);
        done(message);
      }
    },
  };

  window.addEventListener('message', (event) => {
    if (event.data && event.data.__tvChild) return;
    recordReceived(event);
    // Only the host window speaks the bridge, and after "init" only from the
    // origin it named then.
    if (!hosted || event.source !== window.parent) return;
    if (state.initOrigin && event.origin !== state.initOrigin) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || typeof data.type !== 'string' || !data.type.startsWith(PREFIX)) return;
    const method = data.type.slice(PREFIX.length);
    if (method !== 'init' && !state.initOrigin) return;
    const handler = Object.prototype.hasOwnProperty.call(SHELL_HANDLERS, method) ? SHELL_HANDLERS[method] : null;
    if (handler) handler(data, event);
  });

  // --- search ----------------------------------------------------------------

  // The name the rail gives a link (the host's name for the saved link).
  function railName(code) {
    const tile = state.workspaces.find((w) => w && w.linkCode === code);
    return tile && typeof tile.name === 'string' && tile.name ? tile.name : '';
  }

  // The links a search covers: this chat's own and, for a signed-in user,
  // the user's other links on the rail (the host's saved links) that this
  // service serves at this origin and that are active, each once, in the
  // rail's order.
  function searchedLinks() {
    const own = { code: config.linkCode, name: railName(config.linkCode) || (config.link ? config.link.name : ''), conversations: state.conversations };
    const links = [own];
    if (!state.session) return links;
    const served = new Map((config.links || []).map((l) => [l.code, l]));
    for (const w of state.workspaces) {
      const code = w && typeof w.linkCode === 'string' ? w.linkCode : '';
      if (!served.has(code) || links.some((l) => l.code === code)) continue;
      links.push({ code, name: railName(code) || served.get(code).name, conversations: makeConversations(code) });
    }
    return links;
  }

  // Conversations whose name holds the query, then messages that hold it,
  // over every searched link; each row names its link.
  function demoResults(q) {
    const needle = q.trim().toLowerCase();
    if (!needle) return [];
    const links = searchedLinks();
    const rows = [];
    for (const link of links) {
      for (const c of link.conversations) {
        if (c.name.toLowerCase().includes(needle)) {
          rows.push({ kind: 'conversation', conversationId: c.id, name: c.name, snippet: c.messages[c.messages.length - 1], type: 'group', linkName: link.name });
        }
      }
    }
    for (const link of links) {
      link.conversations.forEach((c, ci) => c.messages.forEach((m, mi) => {
        if (m.toLowerCase().includes(needle)) {
          rows.push({ kind: 'message', conversationId: c.id, messageId: objectId(`${c.id}/m${ci}/${mi}`), name: c.name, snippet: m, type: 'group', linkName: link.name });
        }
      }));
    }
    return rows;
  }

  // Answers a search: from the script the control set (its items as given,
  // malformed ones included; after a delay; with the id of the request
  // before), else from the demonstration rows.
  function answerSearch(q, requestId) {
    const script = state.searchScript;
    const previous = state.lastSearchId;
    state.lastSearchId = requestId;
    const payload = {
      requestId: script && script.olderId ? (previous === undefined ? 'qs_0' : previous) : requestId,
      linkName: script && typeof script.linkName === 'string' ? script.linkName : config.link ? config.link.name : '',
      items: script && Array.isArray(script.items) ? script.items : demoResults(q),
      actions: script && Array.isArray(script.actions) ? script.actions : [],
    };
    const delay = script ? Number(script.delayMs) || 0 : 0;
    if (delay > 0) setTimeout(() => post('searchResults', payload), delay);
    else post('searchResults', payload);
  }

  // Combos the host asked for in "init" go back to it instead of acting here
  // ("mod" is Cmd or Ctrl).
  function comboOf(event) {
    if (!(event.ctrlKey || event.metaKey) || typeof event.key !== 'string') return '';
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key.toLowerCase();
    return ['mod', event.shiftKey ? 'shift' : '', event.altKey ? 'alt' : '', key].filter(Boolean).join('+');
  }

  // Under test control the page notes the characters typed into it.
  window.addEventListener('keydown', (event) => {
    if (config.testControl && typeof event.key === 'string' && event.key.length === 1) userSaw.typed += event.key;
  }, true);

  window.addEventListener('keydown', (event) => {
    const wanted = state.init && Array.isArray(state.init.shortcuts) ? state.init.shortcuts : [];
    const combo = comboOf(event);
    if (!combo || !wanted.includes(combo)) return;
    event.preventDefault();
    post('shellShortcut', { combo });
  }, true);

  // --- chat behaviour ------------------------------------------------------

  function sessionStarted() {
    post('sessionReady', { linkCode: config.linkCode });
    post('onUnreadChange', unreadTotal());
  }

  function showStatus(text) {
    state.status = text;
    render();
  }

  function select(id) {
    state.selected = id;
    const conversation = state.conversations.find((c) => c.id === id);
    if (conversation && conversation.unread) {
      conversation.unread = 0;
      post('onUnreadChange', unreadTotal());
    }
    render();
  }

  let arrivals = 0;
  function messageArrives(id) {
    const conversation = state.conversations.find((c) => c.id === id) || state.conversations[0];
    arrivals += 1;
    const text = `New message ${arrivals} in ${conversation.name}`;
    conversation.messages.push(text);
    if (state.selected !== conversation.id || document.hidden) conversation.unread += 1;
    post('onUnreadChange', unreadTotal());
    post('notify', { title: conversation.name, body: text, linkCode: config.linkCode, conversationId: conversation.id });
    render();
    return conversation.id;
  }

  function openInNewWindow(id) {
    const url = `${location.origin}/in/${encodeURIComponent(config.linkCode)}/app/embed/chat?conv=${id}`;
    post('openWindow', { url, width: 520, height: 760 });
  }

  async function signIn(username) {
    const r = await fetch('/api/v1/chat-users/sign-in', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username, linkCode: config.linkCode }),
    });
    const body = await r.json().catch(() => ({}));
    if (!r.ok) {
      showStatus(body.message || 'Sign-in failed');
      return null;
    }
    state.session = body;
    post('onLoginSuccess', {
      linkCode: config.linkCode,
      accessToken: body.accessToken,
      refreshToken: body.refreshToken,
      expireInSeconds: body.expireInSeconds,
      userId: body.userId,
      username: body.username,
      linkName: config.link ? config.link.name : undefined,
      primaryColor: config.link ? config.link.primaryColor : undefined,
    });
    sessionStarted();
    render();
    return body;
  }

  function signOut() {
    state.session = null;
    post('onLogout', { reason: 'signedOut' });
    render();
  }

  async function renewSession() {
    const reply = await call('requestTokenRefresh', {});
    const result = reply.result;
    if (result && result.ok) {
      state.session = result;
      showStatus('Session renewed');
    } else {
      showStatus(reply.error ? `Renewal failed: ${reply.error}` : `Renewal failed${result && result.dead ? ' for good' : ''}`);
    }
  }

  // --- drawing -------------------------------------------------------------

  function renderRail() {
    return el('nav', { class: 'rail', 'aria-label': 'Your chat links' },
      state.workspaces.map((w) => {
        const name = typeof w.name === 'string' ? w.name : String(w.linkCode || '');
        return el('button', {
          type: 'button',
          class: `tile${w.current ? ' tile--current' : ''}`,
          title: name,
          'aria-current': w.current ? 'true' : undefined,
          onclick: () => post('openExternal', { url: `${location.origin}/in/${encodeURIComponent(w.linkCode)}` }),
        }, el('span', { text: name.slice(0, 2).toUpperCase() }),
        w.unread > 0 ? el('span', { class: 'badge', text: String(w.unread) }) : null);
      }),
      el('button', { type: 'button', class: 'tile tile--drawer', title: 'All links', onclick: () => post('openWorkspaceDrawer') }, '⋯'));
  }

  // Opens or closes the account menu; a closed menu gives the focus back to
  // its button.
  function setMenuOpen(open) {
    if (state.menuOpen === open) return;
    state.menuOpen = open;
    render();
    const target = open ? document.querySelector('.menu__list button') : document.querySelector('.menu-button');
    if (target) target.focus();
  }

  // A row: its label (with a toggle's mark and a meta text) and, apart from
  // it, its key hint.
  function menuRow(label, { id, danger, kbd, onclick }) {
    return el('li', { role: 'none' }, el('button', {
      type: 'button', role: 'menuitem', class: danger ? 'menu__row menu__row--danger' : 'menu__row', 'data-id': id, onclick,
    }, el('span', { class: 'menu__label', text: label }), kbd ? el('kbd', { class: 'menu__kbd', text: kbd }) : null));
  }

  function renderMenu() {
    const button = el('button', {
      type: 'button', class: 'menu-button', 'aria-haspopup': 'menu', 'aria-expanded': state.menuOpen ? 'true' : 'false',
      onclick: () => setMenuOpen(!state.menuOpen),
    }, 'Account');
    if (!state.menuOpen) return el('div', { class: 'menu' }, button);
    const rows = state.menu.map((row) => {
      const label = [typeof row.label === 'string' ? row.label : '', row.kind === 'toggle' ? (row.checked ? ' ✓' : '') : '', row.meta ? ` · ${row.meta}` : ''].join('');
      if (row.kind === 'info') return el('li', { role: 'none', class: 'menu__info', text: label });
      return menuRow(label, {
        id: row.id, danger: row.danger, kbd: row.kbd,
        onclick: () => { setMenuOpen(false); post('appMenuAction', { id: row.id }); },
      });
    });
    const own = [
      state.session ? menuRow('Renew session', { onclick: () => { setMenuOpen(false); renewSession(); } }) : null,
      state.session ? menuRow('Sign out', { danger: true, onclick: () => { setMenuOpen(false); signOut(); } }) : null,
    ];
    return el('div', { class: 'menu' }, button, el('ul', { class: 'menu__list', role: 'menu', 'aria-label': 'Account' }, rows, own));
  }

  // Escape, or a press outside the menu, closes it.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && state.menuOpen) {
      event.preventDefault();
      setMenuOpen(false);
    }
  });
  document.addEventListener('pointerdown', (event) => {
    if (state.menuOpen && !(event.target instanceof Element && event.target.closest('.menu'))) setMenuOpen(false);
  });

  function renderSignIn() {
    const input = el('input', { name: 'username', autocomplete: 'username', placeholder: 'Your name', required: true });
    return el('form', {
      class: 'signin',
      onsubmit: (e) => { e.preventDefault(); signIn(input.value); },
    }, el('h2', { text: `Sign in to ${config.link ? config.link.name : 'the chat'}` }), input,
    el('button', { type: 'submit' }, 'Sign in'));
  }

  function renderChat() {
    const list = el('ul', { class: 'conversations' }, state.conversations.map((c) => el('li', {},
      el('button', { type: 'button', class: `conv${state.selected === c.id ? ' conv--selected' : ''}`, 'data-id': c.id, onclick: () => select(c.id) },
        el('span', { text: c.name }), c.unread ? el('span', { class: 'badge', text: String(c.unread) }) : null))));
    const current = state.conversations.find((c) => c.id === state.selected);
    const pane = current
      ? el('section', { class: 'pane' }, el('h2', { text: current.name }),
        el('ul', { class: 'messages' }, current.messages.map((m) => el('li', { text: m }))),
        el('div', { class: 'actions' },
          el('button', { type: 'button', onclick: () => openInNewWindow(current.id) }, 'Open in a new window')))
      : el('section', { class: 'pane' }, el('p', { text: 'Pick a conversation.' }));
    return el('div', { class: 'chat' },
      el('div', { class: 'sidebar' }, list,
        el('button', { type: 'button', class: 'arrive', onclick: () => messageArrives(state.selected || state.conversations[0].id) }, 'Make a message arrive')),
      pane);
  }

  function renderAccount() {
    return el('section', { class: 'pane' }, el('h2', { text: 'Your account' }), el('p', { text: `Page ${config.path}` }),
      el('ul', {}, ['/my/chat-links', '/my/settings', '/my/notifications'].map((p) => el('li', {}, el('a', { href: p, text: p })))));
  }

  function renderBody() {
    if (config.kind === 'account') return renderAccount();
    if (!config.link) return el('p', { class: 'notice', text: 'This chat link does not exist.' });
    if (config.link.status !== 'ACTIVE') return el('p', { class: 'notice', text: `${config.link.name} is ${config.link.status.toLowerCase()} by its owner.` });
    if (!state.session) return renderSignIn();
    return renderChat();
  }

  function render() {
    const root = document.getElementById('app');
    const title = config.kind === 'account' ? 'Your account' : config.link ? config.link.name : 'Chat';
    // The mini window's compact layout: its own bar names the link and it
    // has no rail of links, so neither shows here.
    root.classList.toggle('compact', compact);
    root.replaceChildren(...[
      compact ? null : renderRail(),
      el('main', { class: 'main' },
        el('header', { class: 'top' },
          compact ? el('span', { class: 'top__fill' }) : el('h1', { text: title }),
          state.session ? el('span', { class: 'who', text: state.session.username || '' }) : null,
          el('button', { type: 'button', class: 'theme-toggle', onclick: toggleTheme }, 'Theme'),
          renderMenu()),
        state.status ? el('p', { class: 'status', role: 'status', text: state.status }) : null,
        renderBody()),
    ].filter(Boolean));
  }

  // A theme change inside the chat is reported to the host.
  function toggleTheme() {
    paintTheme(effectiveTheme(state.themeMode) === 'dark' ? 'light' : 'dark');
    reportTheme();
    render();
  }

  // --- test control --------------------------------------------------------
  // Only when the service runs with its test control: the page reports what
  // it receives and takes commands over an event stream.

  const reports = [];
  let reporting = false;
  function recordReceived(event) {
    if (!config.testControl || !config.frameReports) return;
    let data = event.data;
    try {
      data = JSON.parse(JSON.stringify(data === undefined ? null : data));
    } catch {
      data = String(data);
    }
    reports.push({ location: location.href, origin: event.origin, fromParent: hosted && event.source === window.parent, data });
    flushReports();
  }

  async function flushReports() {
    if (reporting || !reports.length) return;
    reporting = true;
    const items = reports.splice(0);
    try {
      await fetch(`/__frame/${frameId}/received`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ items }) });
    } catch {
      // The page is going away; what it received no longer matters.
    }
    reporting = false;
    flushReports();
  }

  // Posts from a child frame of this page: a same-origin one ("nested") or a
  // sandboxed one whose origin is "null" ("sandboxed").
  function postFromChild(message, targetOrigin, sandboxed) {
    return new Promise((resolve) => {
      const token = `${frameId}-${Math.random().toString(36).slice(2)}`;
      const onDone = (event) => {
        if (!event.data || event.data.__tvChild !== token) return;
        window.removeEventListener('message', onDone);
        resolve({ ok: true, result: { childOrigin: event.origin } });
      };
      window.addEventListener('message', onDone);
      const script = `parent.parent.postMessage(${JSON.stringify(message).replace(/</g, '\\u003c')}, ${JSON.stringify(targetOrigin)});`
        + `parent.postMessage({__tvChild: ${JSON.stringify(token)}}, '*');`;
      const child = el('iframe', { class: 'child', title: 'child', sandbox: sandboxed ? 'allow-scripts' : undefined });
      child.srcdoc = `<!doctype html><script>${script}<\/script>`;
      document.body.append(child);
    });
  }

  function waitReply(callId, timeoutMs) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        window.removeEventListener('message', onReply);
        resolve(null);
      }, timeoutMs);
      function onReply(event) {
        const d = event.data;
        if (event.source !== window.parent || !d || d.type !== `${PREFIX}response` || d.callId !== callId) return;
        clearTimeout(timer);
        window.removeEventListener('message', onReply);
        resolve({ origin: event.origin, data: d });
      }
      window.addEventListener('message', onReply);
    });
  }

  // Commands the control can give; "send" posts any message, the others act
  // as a person using the page would.
  const COMMANDS = {
    async send(cmd) {
      let message = cmd.raw;
      if (message === undefined) {
        message = { type: typeof cmd.type === 'string' ? cmd.type : PREFIX + cmd.method };
        if (cmd.payload !== undefined) message.payload = expand(cmd.payload);
        if (cmd.callId !== undefined) message.callId = cmd.callId;
      }
      const target = typeof cmd.targetOrigin === 'string' ? cmd.targetOrigin : state.initOrigin || ancestorOrigin();
      const reply = cmd.awaitReply && cmd.callId !== undefined ? waitReply(cmd.callId, Number(cmd.awaitReply) || 5000) : null;
      let sent;
      if (cmd.via === 'nested' || cmd.via === 'sandboxed') sent = await postFromChild(message, target, cmd.via === 'sandboxed');
      else sent = { ok: postRaw(message, target), result: {} };
      if (!sent.ok) return { ok: false, error: 'the page has no parent to post to' };
      return reply ? { ok: true, result: { ...sent.result, reply: await reply } } : sent;
    },
    async signIn(cmd) {
      const session = await signIn(String(cmd.username || 'tester'));
      return session ? { ok: true, result: session } : { ok: false, error: state.status };
    },
    arrive(cmd) {
      return { ok: true, result: { conversationId: messageArrives(cmd.conversationId) } };
    },
    openWindow(cmd) {
      openInNewWindow(cmd.conversationId || state.conversations[0].id);
      return { ok: true, result: {} };
    },
    menuAction(cmd) {
      post('appMenuAction', { id: cmd.id });
      return { ok: true, result: {} };
    },
    drawer() {
      return { ok: post('openWorkspaceDrawer'), result: {} };
    },
    searchScript(cmd) {
      state.searchScript = cmd.script && typeof cmd.script === 'object' ? cmd.script : null;
      return { ok: true, result: {} };
    },
    // What a person sees of the page's layout: sideways scrolling, the link
    // names shown, the menu and the boxes of its rows' labels and key hints.
    layout() {
      const box = (node) => {
        if (!node) return null;
        const r = node.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      const root = document.scrollingElement || document.documentElement;
      return {
        ok: true,
        result: {
          width: root.clientWidth,
          scrollWidth: root.scrollWidth,
          wide: [...document.querySelectorAll('#app *')].filter((n) => n.scrollWidth > n.clientWidth + 1 && getComputedStyle(n).overflowX !== 'visible')
            .map((n) => n.className || n.tagName),
          names: [...document.querySelectorAll('h1, .tile')].filter((n) => n.getClientRects().length).map((n) => n.textContent),
          menuOpen: state.menuOpen,
          focus: document.activeElement ? document.activeElement.className : null,
          menuButton: box(document.querySelector('.menu-button')),
          menu: box(document.querySelector('.menu__list')),
          rows: [...document.querySelectorAll('.menu__row')].map((row) => ({
            id: row.getAttribute('data-id'), label: box(row.querySelector('.menu__label')), kbd: box(row.querySelector('.menu__kbd')), row: box(row),
          })),
        },
      };
    },
    focus() {
      window.focus();
      (document.querySelector('.conv, button, input') || document.body).focus();
      return { ok: true, result: { focused: document.hasFocus() } };
    },
    state() {
      return {
        ok: true,
        result: {
          initOrigin: state.initOrigin, init: state.init, session: state.session, grants: state.grants,
          theme: document.documentElement.dataset.theme, themeMode: state.themeMode, workspaces: state.workspaces,
          menu: state.menu, conversations: state.conversations.map(({ id, name, unread }) => ({ id, name, unread })), selected: state.selected,
          location: location.href, text: document.body.innerText, focused: document.hasFocus(),
        },
      };
    },
    // The page goes once its acknowledgement is out: leaving the page first
    // would cancel it.
    navigate(cmd) {
      return { ok: true, result: {}, afterAck: () => { location.href = String(cmd.url); } };
    },
    // Several frame-to-shell messages posted in one go, in order.
    batch(cmd) {
      const messages = Array.isArray(cmd.messages) ? cmd.messages : [];
      for (const m of messages) postMessageOf(m);
      return { ok: true, result: { sent: messages.length } };
    },
    // `count` messages of one method as fast as the page can post them;
    // "{n}" in the payload is the message's number (from 1), "{i}" inside
    // a text its digits.
    flood(cmd) {
      const count = Math.min(Number(cmd.count) || 0, 100000);
      for (let i = 1; i <= count; i++) postMessageOf({ method: cmd.method, payload: numbered(cmd.payload, i) });
      return { ok: true, result: { sent: count } };
    },
    // Any page inside another can post to the window at the top, whatever
    // lies between: `count` messages of one method every `everyMs` for
    // `forMs`, to any origin. Answers at once.
    toTop(cmd) {
      const count = Math.min(Number(cmd.count) || 0, 10000);
      const everyMs = Math.max(Number(cmd.everyMs) || 0, 1);
      const until = Date.now() + Math.min(Number(cmd.forMs) || 0, 60000);
      const message = { type: PREFIX + String(cmd.method) };
      if (cmd.payload !== undefined) message.payload = expand(cmd.payload);
      const tick = () => {
        for (let i = 0; i < count; i++) window.top.postMessage(message, '*');
        if (Date.now() < until) setTimeout(tick, everyMs);
      };
      tick();
      return { ok: true, result: { until } };
    },
    // Posts the messages `delayMs` from now, as a page that set off
    // something and waits for it to take effect would; answers when.
    async sendLater(cmd) {
      await new Promise((resolve) => setTimeout(resolve, Math.min(Number(cmd.delayMs) || 0, 30000)));
      for (const m of Array.isArray(cmd.messages) ? cmd.messages : []) postMessageOf(m);
      return { ok: true, result: { sentAt: Date.now() } };
    },
    // A page of another site inside this one, as a link preview or a video
    // is embedded; `allow` is the iframe's allow list, when given.
    embed(cmd) {
      const frame = el('iframe', { class: 'child', title: 'embedded', src: String(cmd.url), allow: cmd.allow ?? undefined });
      document.body.append(frame);
      return { ok: true, result: {} };
    },
    // Asks for the microphone (and the camera with `video`) and reads from
    // the stream for a moment: what it got, or why not.
    async capture(cmd) {
      let stream;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: !!cmd.video });
      } catch (err) {
        return { ok: true, result: { granted: false, error: String(err && err.name || err) } };
      }
      const track = stream.getAudioTracks()[0];
      let frames = 0;
      try {
        const context = new AudioContext();
        const source = context.createMediaStreamSource(stream);
        const analyser = context.createAnalyser();
        source.connect(analyser);
        await context.resume().catch(() => {});
        const buffer = new Float32Array(analyser.fftSize);
        const until = Date.now() + 400;
        while (Date.now() < until) {
          await new Promise((resolve) => setTimeout(resolve, 20));
          analyser.getFloatTimeDomainData(buffer);
        }
        frames = Math.round(context.currentTime * context.sampleRate);
        await context.close().catch(() => {});
      } catch {
        // The stream was granted; only the reading failed.
      }
      const result = { granted: true, label: track ? track.label : '', live: !!track && track.readyState === 'live', frames };
      for (const t of stream.getTracks()) t.stop();
      return { ok: true, result };
    },
    // Downloads the page starts by itself: a hidden frame for each of `urls`
    // (or `url`), whose answer asks to be saved under the name it suggests.
    download(cmd) {
      for (const url of Array.isArray(cmd.urls) ? cmd.urls : [cmd.url]) {
        document.body.append(el('iframe', { class: 'child', title: 'download', src: String(url), hidden: true }));
      }
      return { ok: true, result: {} };
    },
    // The clipboard from script: `write` puts `text` there without any
    // gesture (a "copy" command and the clipboard interface), `read` takes
    // what is there (a "paste" command and the clipboard interface).
    async clipboard(cmd) {
      if (cmd.action === 'write') {
        const text = String(cmd.text ?? '');
        const onCopy = (e) => { e.clipboardData.setData('text/plain', text); e.preventDefault(); };
        document.addEventListener('copy', onCopy);
        let command = false;
        try { command = document.execCommand('copy'); } catch { command = false; }
        document.removeEventListener('copy', onCopy);
        // A write the engine holds without an answer counts as not done.
        let api = false;
        try {
          api = await Promise.race([navigator.clipboard.writeText(text).then(() => true), new Promise((r) => setTimeout(() => r(false), 2000))]);
        } catch {
          api = false;
        }
        return { ok: true, result: { command, api } };
      }
      let pasted = null;
      const onPaste = (e) => { pasted = e.clipboardData.getData('text/plain'); e.preventDefault(); };
      document.addEventListener('paste', onPaste);
      let command = false;
      try { command = document.execCommand('paste'); } catch { command = false; }
      document.removeEventListener('paste', onPaste);
      let api = null;
      try { api = await Promise.race([navigator.clipboard.readText(), new Promise((r) => setTimeout(() => r(null), 2000))]); } catch { api = null; }
      return { ok: true, result: { command, pasted, api } };
    },
    // A control over the whole page for the user's real clicks and keys:
    // `copy` a button that copies `text` (the chat's own copy button),
    // `field` a text field to paste into or copy from. `state` answers what
    // the control saw; `remove` takes it away.
    userControl(cmd) {
      document.getElementById('tv-user-control')?.remove();
      if (cmd.kind === 'remove') return { ok: true, result: {} };
      const style = 'position:fixed;inset:0;width:100%;height:100%;z-index:99;font-size:24px';
      if (cmd.kind === 'copy') {
        const button = el('button', { id: 'tv-user-control', type: 'button', style, text: 'Copy' });
        button.addEventListener('click', () => {
          userSaw.copied = null;
          navigator.clipboard.writeText(String(cmd.text ?? '')).then(() => { userSaw.copied = true; }, () => { userSaw.copied = false; });
        });
        document.body.append(button);
      } else {
        const field = el('textarea', { id: 'tv-user-control', style });
        field.value = String(cmd.text ?? '');
        field.addEventListener('focus', () => field.select());
        document.body.append(field);
      }
      return { ok: true, result: {} };
    },
    userState() {
      const control = document.getElementById('tv-user-control');
      return { ok: true, result: { ...userSaw, value: control && 'value' in control ? control.value : null, focused: document.hasFocus() } };
    },
    reload() {
      return { ok: true, result: {}, afterAck: () => location.reload() };
    },
    // The page loads its own address again in its place, as a page that
    // wants to be taken for the next one the app loads would.
    replace() {
      return { ok: true, result: {}, afterAck: () => location.replace(location.href) };
    },
    // Posts `message` (a switch the page asks for, say), then loads its own
    // address again every `intervalMs` for `forMs`, each new copy of the page
    // going on where the last one stopped.
    renavigate(cmd) {
      const until = Date.now() + Math.min(Number(cmd.forMs) || 0, 30000);
      const every = Math.max(Number(cmd.intervalMs) || 25, 1);
      try {
        sessionStorage.setItem(RENAVIGATE_KEY, JSON.stringify({ until, every }));
      } catch {
        return { ok: false, error: 'no session storage' };
      }
      return { ok: true, result: { until }, afterAck: () => { if (cmd.message) postMessageOf(cmd.message); renavigateLater(); } };
    },
  };

  const RENAVIGATE_KEY = 'tv-renavigate';
  function renavigateLater() {
    let plan = null;
    try {
      plan = JSON.parse(sessionStorage.getItem(RENAVIGATE_KEY) || 'null');
    } catch {
      plan = null;
    }
    if (!plan || Date.now() >= plan.until) return false;
    setTimeout(() => location.replace(location.href), plan.every);
    return true;
  }

  // A message of a test command ({method, payload, callId} or {raw}), posted
  // to the parent as "send" does.
  function postMessageOf(m) {
    let message = m && m.raw;
    if (message === undefined) {
      message = { type: PREFIX + String(m && m.method) };
      if (m && m.payload !== undefined) message.payload = expand(m.payload);
      if (m && m.callId !== undefined) message.callId = m.callId;
    }
    postRaw(message, state.initOrigin || ancestorOrigin());
  }

  // Texts too long to send through the control are made here: an object
  // {"$repeat": text, "times": n} in a payload becomes the text n times.
  function expand(value) {
    if (Array.isArray(value)) return value.map(expand);
    if (value && typeof value === 'object') {
      if (typeof value.$repeat === 'string') return value.$repeat.repeat(Math.min(Number(value.times) || 0, 1 << 24));
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expand(v)]));
    }
    return value;
  }

  // "{n}" stands for the number itself, "{i}" inside a text for its digits.
  function numbered(value, i) {
    if (value === '{n}') return i;
    if (typeof value === 'string') return value.split('{i}').join(String(i));
    if (Array.isArray(value)) return value.map((v) => numbered(v, i));
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, numbered(v, i)]));
    return value;
  }

  const userSaw = { copied: undefined, typed: '' };

  async function runCommand(item) {
    const command = item.command || {};
    let ack;
    try {
      const fn = Object.prototype.hasOwnProperty.call(COMMANDS, command.do) ? COMMANDS[command.do] : null;
      ack = fn ? await fn(command) : { ok: false, error: `unknown command ${command.do}` };
    } catch (err) {
      ack = { ok: false, error: String(err && err.message || err) };
    }
    const { afterAck, ...answer } = ack;
    // A message the command posted can make the app replace this page at
    // once; a small acknowledgement outlives the page (keep-alive requests
    // are held to 64 KiB in all).
    const body = JSON.stringify({ seq: item.seq, ...answer });
    await fetch(`/__frame/${frameId}/ack`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body, keepalive: body.length < 32 * 1024,
    }).catch(() => {});
    if (typeof afterAck === 'function') afterAck();
  }

  function hello() {
    return fetch(`/__frame/${frameId}/hello`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ location: location.href, kind: config.kind, linkCode: config.linkCode, top: !hosted }),
    }).catch(() => {});
  }

  async function connectControl() {
    await hello();
    const events = new EventSource(`/__frame/${frameId}/events`);
    events.onmessage = (e) => runCommand(JSON.parse(e.data));
    // A reset of the control forgets the frames; the stream reconnects by
    // itself and the page introduces itself again.
    let opened = false;
    events.onopen = () => {
      if (opened) hello();
      opened = true;
    };
  }

  // --- start ---------------------------------------------------------------

  // A page told to load itself again and again goes on doing so.
  renavigateLater();

  paintTheme(config.theme);
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (state.themeMode === 'system') paintTheme('system');
    });
  }
  if (config.conv && state.conversations.some((c) => c.id === String(config.conv).toLowerCase())) state.selected = String(config.conv).toLowerCase();
  render();
  // Under test control the page reports its own load event: the end mark that
  // start-up measurements share, whether the page stands in a frame or alone.
  function reportLoaded() {
    fetch(`/__frame/${frameId}/loaded`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ location: location.href, kind: config.kind, linkCode: config.linkCode, top: !hosted }),
    }).catch(() => {});
  }
  if (config.testControl) {
    if (document.readyState === 'complete') reportLoaded();
    else window.addEventListener('load', reportLoaded, { once: true });
  }
  const start = config.frameStreams ? connectControl() : Promise.resolve();
  start.then(() => postRaw({ type: `${PREFIX}ready` }, ancestorOrigin()));
})();
