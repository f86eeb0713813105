'use strict';
// Idle WebSocket sessions from the honest client's own address, against `zentrova serve` as it
// starts by default (no token), once as it is and otherwise with a short idle time (1 s). 64
// sessions from 127.0.0.1 take every slot of that address; once they have sent nothing for the
// idle time (pings and pongs do not count), an honest client on 127.0.0.1 must open a session and
// get its answer about as soon as the same comes from a server nobody holds, while the
// sessions idle longest are closed with 1013, one each. Sessions that keep sending requests keep
// their slots: a newcomer from their address gets 503 and none of them is closed; so do sessions
// that listen to events or are in the middle of receiving a long message.
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const IDLE_SECONDS = 1;
const SESSIONS = 64; // serve's limit per address

const request = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'getValue',
  params: { objectURI: 'zentrova', key: 'buildNumber' } });

// Opens a session from 127.0.0.1 and records how it ends; resolves once it is open (or refused).
function session(port) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { localAddress: '127.0.0.1' });
    const entry = { socket, closedWith: null, answers: 0 };
    socket.on('open', () => resolve(entry));
    socket.on('message', () => { ++entry.answers; });
    socket.on('close', (code) => { entry.closedWith = code; });
    socket.on('unexpected-response', (req, response) => resolve({ status: response.statusCode }));
    socket.on('error', (e) => resolve({ error: e.message }));
  });
}

async function openSessions(port, count) {
  const opened = [];
  for (let group = 0; group < count / 16; ++group) {
    const batch = await Promise.all(Array.from({ length: 16 }, () => session(port)));
    for (const s of batch) {
      assert(s.socket, `a session from 127.0.0.1 was not opened: ${JSON.stringify(s)}`);
      opened.push(s);
    }
  }
  return opened;
}

// An honest client on 127.0.0.1: opens a session, asks for the build number, and closes (or keeps
// the session, in `kept`). Resolves with the milliseconds until the answer came and the answer (or
// the refusal's status).
async function honest(port, kept = null) {
  const started = process.hrtime.bigint();
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  const answer = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 5000);
    socket.on('open', () => socket.send(request(1)));
    socket.on('message', (data) => { clearTimeout(timer); resolve(JSON.parse(data.toString())); });
    socket.on('unexpected-response', (req, response) => { clearTimeout(timer); resolve({ refused: response.statusCode }); });
    socket.on('error', () => { clearTimeout(timer); resolve(null); });
  });
  if (kept) kept.push(socket);
  else socket.terminate();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, answer };
}

// `count` honest clients, one after the other, each keeping its session (in `kept`) so that each
// finds the address full, and each beside the same asked of a server nobody holds. Checks that
// every one got its answer, and in time against that server: within 100 ms of twice its slowest.
// One may meet a moment the machine gave to something else; a server that makes newcomers wait for
// room (a sweep, a close that must finish first) is slow on more than one.
async function servedInTime(server, reference, count, kept) {
  const runs = [];
  for (let i = 0; i < count; ++i) {
    const [h, r] = await Promise.all([honest(server.port, kept), honest(reference.port)]);
    runs.push({ ms: h.ms, answer: h.answer, referenceMs: r.ms });
  }
  console.log(`     honest sessions answered in ${runs.map((r) => r.ms.toFixed(1)).join(', ')} ms; the server ` +
    `nobody holds in ${runs.map((r) => r.referenceMs.toFixed(1)).join(', ')} ms`);
  for (const r of runs)
    assert(r.answer && r.answer.result !== undefined, `an honest session got ${JSON.stringify(r.answer)}`);
  const slowest = runs.map((r) => r.ms).sort((a, b) => b - a);
  assert(slowest[1] < 100 + 2 * Math.max(...runs.map((r) => r.referenceMs)),
    `honest sessions answered after ${slowest.map((ms) => ms.toFixed(1)).join(', ')} ms`);
  return runs;
}

async function main() {
  // Asked the same at the same moments: what a loaded machine adds to an answer shows there too.
  const reference = await Serve.start(makeAssetTree());

  await check('idle sessions from the client\'s own address make room for it, idle longest first, with 1013', async () => {
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', String(IDLE_SECONDS)]);
    const idle = await openSessions(server.port, SESSIONS);
    // The half opened first ping every 200 ms: the pings (and the pongs to the server's) are no
    // activity, and the sessions idle longest are still theirs.
    const pinging = setInterval(() => idle.slice(0, SESSIONS / 2).forEach((s) => {
      if (s.socket.readyState === WebSocket.OPEN) s.socket.ping();
    }), 200);
    await sleep(IDLE_SECONDS * 1000 + 500);
    const kept = [];
    let runs;
    try {
      runs = await servedInTime(server, reference, 6, kept);
    } finally {
      clearInterval(pinging);
    }
    // One idle session closed per newcomer, the oldest first, each with a close frame 1013.
    const deadline = Date.now() + 5000;
    while (idle.filter((s) => s.closedWith !== null).length < runs.length && Date.now() < deadline) await sleep(20);
    const closed = idle.filter((s) => s.closedWith !== null);
    assertEqual(closed.length, runs.length, 'idle sessions closed');
    for (const s of closed) assertEqual(s.closedWith, 1013, 'close code of an idle session');
    assert(idle.slice(16).every((s) => s.closedWith === null), 'only sessions of the first 16 opened were closed');
    for (const s of idle) s.socket.terminate();
    for (const socket of kept) socket.terminate();
    await server.stop();
  }, 90000);

  await check('sessions that keep sending requests keep their slots; a newcomer on their address gets 503', async () => {
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', String(IDLE_SECONDS)]);
    const busy = await openSessions(server.port, SESSIONS);
    let id = 0;
    const sending = setInterval(() => busy.forEach((s) => {
      if (s.socket.readyState === WebSocket.OPEN) s.socket.send(request(++id));
    }), 250);
    await sleep(IDLE_SECONDS * 1000 + 1500);
    const newcomer = await honest(server.port);
    clearInterval(sending);
    assertEqual(newcomer.answer && newcomer.answer.refused, 503, `a newcomer while every session is busy: ${JSON.stringify(newcomer.answer)}`);
    await sleep(300);
    assertEqual(busy.filter((s) => s.closedWith !== null).length, 0, 'busy sessions closed');
    assert(busy.every((s) => s.answers > 0), 'every busy session had its answers');
    for (const s of busy) s.socket.terminate();
    await server.stop();
  }, 90000);

  await check('sessions receiving a message are busy, however quiet; listeners that hear nothing are idle', async () => {
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', String(IDLE_SECONDS)]);
    // Opened first, so that each would be the idlest if only whole messages counted.
    const sessions = await openSessions(server.port, 16);
    // The first 8 listen to events that never come: a listener holds no slot while nothing
    // reaches it, so these are the idlest.
    const listening = sessions.slice(0, 8);
    for (const s of listening) {
      const added = await new Promise((resolve) => {
        s.socket.once('message', (data) => resolve(JSON.parse(data.toString())));
        s.socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'addEventListener',
          params: { objectURI: '*', eventName: '*' } }));
      });
      assert(added.result !== undefined, `addEventListener: ${JSON.stringify(added)}`);
    }
    // The next 8 send one long message in pieces, a piece every 300 ms, never its last.
    const receiving = sessions.slice(8, 16);
    const piece = 'x'.repeat(64);
    for (const s of receiving) s.socket.send(piece, { fin: false });
    const sending = setInterval(() => receiving.forEach((s) => {
      if (s.socket.readyState === WebSocket.OPEN) s.socket.send(piece, { fin: false });
    }), 300);
    await sleep(200);
    sessions.push(...await openSessions(server.port, SESSIONS - 16));
    await sleep(IDLE_SECONDS * 1000 + 700);
    // More newcomers than there are busy sessions, each kept: every one needs a slot of its own.
    const kept = [];
    for (let i = 0; i < 17; ++i) {
      const h = await honest(server.port, kept);
      assert(h.answer && h.answer.result !== undefined, `an honest session got ${JSON.stringify(h.answer)}`);
    }
    clearInterval(sending);
    const deadline = Date.now() + 5000;
    while (sessions.filter((s) => s.closedWith !== null).length < 17 && Date.now() < deadline) await sleep(20);
    const closed = sessions.filter((s) => s.closedWith !== null);
    assertEqual(closed.length, 17, 'sessions closed');
    for (const s of closed) assertEqual(s.closedWith, 1013, 'close code of an idle session');
    const busyClosed = closed.map((s) => sessions.indexOf(s)).filter((i) => i >= 8 && i < 16);
    assertEqual(busyClosed.length, 0, `busy sessions closed (#${busyClosed.join(', #')})`);
    assertEqual(listening.filter((s) => s.closedWith === 1013).length, 8, 'listeners that heard nothing closed');
    for (const s of sessions) s.socket.terminate();
    for (const socket of kept) socket.terminate();
    await server.stop();
  }, 90000);

  await check('as serve starts by default, sessions idle for 10 s give way to a client on their address', async () => {
    const server = await Serve.start(makeAssetTree());
    const idle = await openSessions(server.port, SESSIONS);
    const fresh = await honest(server.port);
    assertEqual(fresh.answer && fresh.answer.refused, 503, `a newcomer while the sessions are fresh: ${JSON.stringify(fresh.answer)}`);
    await sleep(10500);
    const kept = [];
    const runs = await servedInTime(server, reference, 4, kept);
    const deadline = Date.now() + 5000;
    while (idle.filter((s) => s.closedWith !== null).length < runs.length && Date.now() < deadline) await sleep(20);
    assertEqual(idle.filter((s) => s.closedWith === 1013).length, runs.length, 'idle sessions closed with 1013');
    for (const s of idle) s.socket.terminate();
    for (const socket of kept) socket.terminate();
    await server.stop();
  }, 90000);

  await reference.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
