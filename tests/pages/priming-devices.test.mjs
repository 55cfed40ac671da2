// The main page's media priming asks only for the capture kinds the machine
// has: a request for a kind without a device makes the engine write its
// reasons to the user's terminal at every start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const { primeMediaPermissions, MEDIA_PRIMED_KEY } = await importTs('www/src/main/shell.ts');

function storage(initial = null) {
  const map = new Map(initial === null ? [] : [[MEDIA_PRIMED_KEY, initial]]);
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v), map };
}

test('priming asks for the kinds the device list names, and for nothing without a device', async () => {
  const rows = [
    // [device list (or a failure, or no list at all), what is asked, marked]
    [[], null, false],
    [[{ kind: 'audiooutput' }], null, false],
    [[{ kind: 'audioinput' }], { audio: true, video: false }, true],
    [[{ kind: 'videoinput' }, null, 'junk'], { audio: false, video: true }, true],
    [[{ kind: 'audioinput' }, { kind: 'videoinput' }, { kind: 'audiooutput' }], { audio: true, video: true }, true],
    ['fails', { audio: true, video: true }, true],
    ['no list', { audio: true, video: true }, true],
  ];
  for (const [devices, asked, marked] of rows) {
    const requests = [];
    let stopped = 0;
    const media = {
      getUserMedia: async (c) => {
        requests.push(c);
        return { getTracks: () => [{ stop: () => (stopped += 1) }] };
      },
    };
    if (devices === 'fails') media.enumerateDevices = async () => { throw new Error('no list'); };
    else if (devices !== 'no list') media.enumerateDevices = async () => devices;
    const store = storage();
    await primeMediaPermissions(store, media);
    const label = JSON.stringify(devices);
    assert.deepEqual(requests, asked ? [asked] : [], label);
    assert.equal(stopped, asked ? 1 : 0, label);
    assert.equal(store.map.get(MEDIA_PRIMED_KEY) ?? null, marked ? '1' : null, label);
  }
});

test('once marked, priming reads no device list and asks nothing', async () => {
  let calls = 0;
  const media = { getUserMedia: async () => { calls += 1; }, enumerateDevices: async () => { calls += 1; return []; } };
  await primeMediaPermissions(storage('1'), media);
  assert.equal(calls, 0);
});
