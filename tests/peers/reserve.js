'use strict';
// Requests that need no session against `zentrova serve`: health checks, preflights and refused
// upgrades, each connection held open after its answer and opened again as soon as the server
// closes it. With a token set they must cost the token's holders nothing: no slot, no idle session
// closed for them, no upgrade or /health refused to anyone else, also when 1,088 of them come from
// 17 addresses. Without a token too, an idle session is never closed to make room for them.
const net = require('net');
const { spawn } = require('child_process');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TOKEN = 'reserve-Token-5';
const IDLE_SECONDS = 1;

const HEADS = {
  health: 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n',
  preflight: 'OPTIONS /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n' +
    'Access-Control-Request-Method: POST\r\n\r\n',
  upgrade: 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n',
};

// Keeps `count` connections from `localAddress`, each sending one of `heads` (in turn) and held
// open after its answer; each one the server closes is opened again at once. Runs in a process of
// its own (below), so that the attack's sockets do not slow down the checks in this one.
function heldRequests(port, localAddress, count, heads) {
  const net = require('net');
  let answered = 0;
  let next = 0;
  const open = () => {
    const head = heads[next++ % heads.length];
    const socket = net.connect({ port, host: '127.0.0.1', localAddress }, () => socket.write(head));
    let counted = false;
    socket.on('data', () => { if (!counted) { counted = true; ++answered; } });
    socket.on('error', () => {});
    socket.on('close', () => setTimeout(open, 10));
  };
  for (let i = 0; i < count; ++i) open();
  return () => answered;
}

// Starts the attack in a child process, which prints how many requests were answered so far every
// 100 ms and ends with this script.
function startAttack(port, plan) {
  const source = `const heldRequests = ${heldRequests.toString()};
    const counters = ${JSON.stringify(plan)}.map(([address, count, heads]) => heldRequests(${port}, address, count, heads));
    setInterval(() => console.log(counters.reduce((n, c) => n + c(), 0)), 100);
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();`;
  const child = spawn(process.execPath, ['-e', source], { stdio: ['pipe', 'pipe', 'inherit'] });
  const attack = { answered: 0, stop: () => child.kill('SIGKILL') };
  let out = '';
  child.stdout.on('data', (d) => {
    out += d.toString();
    const lines = out.split('\n');
    out = lines.pop();
    if (lines.length > 0) attack.answered = Number(lines[lines.length - 1]);
  });
  process.on('exit', () => child.kill('SIGKILL'));
  return attack;
}

async function untilAnswered(attack, count, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (attack.answered < count && Date.now() < deadline) await sleep(50);
  assert(attack.answered >= count, `only ${attack.answered} of the attack's requests were answered`);
}

// A session from `localAddress` (with the token when given) that records how it ends; resolves once
// it is open, or with the refusal's status. `giveUp`, when given, is a promise whose end gives up
// the wait instead of the 10 s.
function session(port, localAddress, token, giveUp) {
  return new Promise((resolve) => {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { localAddress, headers });
    const entry = { socket, closedWith: null };
    let settled = false;
    const settle = (value) => { settled = true; clearTimeout(timer); resolve(value); };
    const end = (error) => { if (!settled) { settle({ error }); socket.terminate(); } };
    const timer = giveUp ? null : setTimeout(() => end('no answer in 10 s'), 10000);
    if (giveUp) giveUp.then((why) => end(why));
    socket.on('open', () => settle(entry));
    socket.on('close', (code) => { entry.closedWith = code; });
    socket.on('unexpected-response', (req, response) => settle({ status: response.statusCode }));
    socket.on('error', (e) => settle({ error: e.message }));
  });
}

// One request on a session: resolves with the parsed answer, or null after `timeoutMs`.
function ask(entry, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    entry.socket.once('message', (data) => { clearTimeout(timer); resolve(JSON.parse(data.toString())); });
    entry.socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'getValue',
      params: { objectURI: 'zentrova', key: 'buildNumber' } }));
  });
}

// The status line of /health asked from `localAddress`.
function health(port, localAddress) {
  return new Promise((resolve) => {
    let text = '';
    const socket = net.connect({ port, host: '127.0.0.1', localAddress }, () => socket.write(HEADS.health));
    // Generous: what is checked is that it is answered, and 200, not how soon on a loaded machine.
    const timer = setTimeout(() => { socket.destroy(); resolve('no answer in 30 s'); }, 30000);
    socket.on('data', (d) => { text += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { clearTimeout(timer); resolve(text.split('\r\n')[0]); });
  });
}

// An honest session idle past the idle time, 128 held requests that need no session from its own
// address, then: the honest session is still open and answers, and its address still gets new
// sessions and answers.
async function idleSessionKeepsItsSlot(server, token, heads) {
  const honest = await session(server.port, '127.0.0.1', token);
  assert(honest.socket, `the honest session was not opened: ${JSON.stringify(honest)}`);
  assert((await ask(honest)).result !== undefined, 'the honest session was answered');
  await sleep(IDLE_SECONDS * 1000 + 500);
  const attack = startAttack(server.port, [['127.0.0.1', 128, heads]]);
  try {
    // Two rounds of the 128 (each lingers up to 2 s after its answer before the server closes it).
    await untilAnswered(attack, 256, 60000);
    const newcomer = await session(server.port, '127.0.0.1', token);
    assert(newcomer.socket, `a new session from the attacked address: ${JSON.stringify(newcomer)}`);
    assert((await ask(newcomer)).result !== undefined, 'the new session was answered');
    newcomer.socket.terminate();
    assertEqual(honest.closedWith, null, 'the close code of the idle honest session');
    assert((await ask(honest)).result !== undefined, 'the idle honest session still answers');
    assertEqual(await health(server.port, '127.0.0.2'), 'HTTP/1.1 200 OK', 'a bystander\'s /health');
  } finally {
    attack.stop();
    honest.socket.terminate();
  }
}

async function main() {
  await check('with a token, held health checks, preflights and refused upgrades take no slot from a session with it', async () => {
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', String(IDLE_SECONDS)],
      { ZENTROVA_SERVER_TOKEN: TOKEN });
    await idleSessionKeepsItsSlot(server, TOKEN, [HEADS.health, HEADS.preflight, HEADS.upgrade]);
    await server.stop();
  }, 90000);

  await check('without a token, held health checks and preflights never close an idle session', async () => {
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', String(IDLE_SECONDS)]);
    await idleSessionKeepsItsSlot(server, null, [HEADS.health, HEADS.preflight]);
    await server.stop();
  }, 90000);

  await check('1,088 held health checks from 17 addresses lock nobody out', async () => {
    const server = await Serve.start(makeAssetTree(), [], { ZENTROVA_SERVER_TOKEN: TOKEN });
    const plan = Array.from({ length: 17 }, (_, i) => [`127.0.0.${10 + i}`, 64, [HEADS.health]]);
    const attack = startAttack(server.port, plan);
    try {
      await untilAnswered(attack, 1088, 90000);
      for (let i = 0; i < 5; ++i) {
        // The server answers the flood as fast as it can, and a loaded machine lets it answer only
        // so many a second: a newcomer waits its turn behind them, seconds there. A bystander's
        // /health asked at the same moment waits the same, so it tells how long that is; the
        // session with the token waits no longer than twice that, and a second beyond. Locked out,
        // it would wait for ever or be refused.
        const started = Date.now();
        const healthAnswer = health(server.port, '127.0.0.2').then((status) => ({ status, ms: Date.now() - started }));
        const giveUp = healthAnswer.then(({ ms }) => sleep(ms + 1000).then(() =>
          `not open within twice the ${ms} ms the bystander's /health took, and a second`));
        const holder = await session(server.port, '127.0.0.1', TOKEN, giveUp);
        const openMs = Date.now() - started;
        const bystander = await healthAnswer;
        assertEqual(bystander.status, 'HTTP/1.1 200 OK', 'a bystander\'s /health');
        assert(holder.socket, `a session with the token: ${JSON.stringify(holder)}`);
        const asked = Date.now();
        const answer = await ask(holder, 2 * bystander.ms + 1000);
        assert(answer && answer.result !== undefined,
          `a session with the token (open after ${openMs} ms) was answered within twice the ${bystander.ms} ms ` +
          `the bystander's /health took, and a second: ${JSON.stringify(answer)} after ${Date.now() - asked} ms`);
        holder.socket.terminate();
      }
    } finally {
      attack.stop();
    }
    await server.stop();
  }, 360000);

  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
