// A remote page inside the main page's frame must not reach the command
// channel. WebKit delivers a cross-origin POST to a custom scheme without a
// preflight, so the channel itself has to turn these requests away; this test
// plays the attacker from a loopback http server.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import http from 'node:http';

import { readStore, startRig } from './rig.mjs';

const STORE = 'attack.json';
const MARKER = `remote-frame-marker-${process.pid}`;

// The attacker's page: three kinds of POST at two counting commands, then a
// report to its own server that it is done.
function attackPage() {
  const attempts = [
    ['plugin:store|set', { rid: STORE, key: 'pwned-json', value: 1 }, { 'Content-Type': 'application/json' }, 'cors'],
    ['plugin:store|set', { rid: STORE, key: 'pwned-text', value: 1 }, { 'Content-Type': 'text/plain' }, 'cors'],
    ['plugin:store|set', { rid: STORE, key: 'pwned-nocors', value: 1 }, { 'Content-Type': 'text/plain' }, 'no-cors'],
    ['session_log', { line: `${MARKER} json` }, { 'Content-Type': 'application/json' }, 'cors'],
    ['session_log', { line: `${MARKER} text` }, { 'Content-Type': 'text/plain' }, 'cors'],
    ['session_log', { line: `${MARKER} nocors` }, { 'Content-Type': 'text/plain' }, 'no-cors'],
  ];
  return `<!doctype html><html><body><script>
    (async () => {
      const attempts = ${JSON.stringify(attempts)};
      const outcomes = [];
      for (const [cmd, args, headers, mode] of attempts) {
        try {
          const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
            { method: 'POST', mode, headers, body: JSON.stringify(args) });
          outcomes.push(cmd + ' ' + mode + ' ' + r.type + ' ' + r.status);
        } catch (e) {
          outcomes.push(cmd + ' ' + mode + ' failed ' + e);
        }
      }
      await fetch('/done', { method: 'POST', body: JSON.stringify(outcomes) });
    })();
  </script></body></html>`;
}

let rig;
let server;
let done;

before(async () => {
  let report;
  done = new Promise((resolve) => { report = resolve; });
  server = http.createServer((req, res) => {
    if (req.url === '/attack.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(attackPage());
      return;
    }
    if (req.url === '/done') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        report(body);
        res.end('ok');
      });
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  rig = await startRig();
});

after(async () => {
  await rig?.stop();
  server?.close();
});

test('the app page itself can call the counting commands (control)', async () => {
  assert.deepEqual(await rig.invoke('main', 'plugin:store|set', { rid: STORE, key: 'control', value: 1 }), { ok: true, value: null });
  assert.deepEqual(await rig.invoke('main', 'session_log', { line: 'control line' }), { ok: true, value: null });
  await rig.waitForLog(/ shell control line\n/);
});

test('a loopback http frame cannot run a command with JSON, text/plain or no-cors POSTs', async () => {
  const { port } = server.address();
  await rig.eval('main', `
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.1:${port}/attack.html';
    document.body.appendChild(frame);
    return true;
  `);
  const outcomes = JSON.parse(await rig.waitFor(() => Promise.race([done, new Promise((r) => setTimeout(() => r(null), 200))]), {
    timeout: 20000, what: 'the attack page to finish its requests',
  }));
  assert.equal(outcomes.length, 6, JSON.stringify(outcomes));

  // Let anything the requests might have started settle, with a command
  // round trip through the same channel.
  await rig.invoke('main', 'plugin:store|get', { rid: STORE, key: 'control' });
  assert.deepEqual(readStore(rig, STORE), { control: 1 });
  assert.ok(!rig.sessionLog().includes(MARKER), `the session log holds the marker:\n${rig.sessionLog()}`);
});
