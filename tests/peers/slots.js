'use strict';
// Peers that try to take every connection slot of `zentrova serve` as it starts by default (no
// token): upgrade heads that never end, 300 from 127.0.0.1 and 260 from each of four more loopback
// addresses, reopened a second after the server drops them, and 256 idle WebSocket sessions on
// four other addresses. Meanwhile an honest client on 127.0.0.1 must open a session and get its
// answer, and /health must answer, in time against what the same takes, at the same moments, from
// the attacked server's /health and a server nobody attacks.
const net = require('net');
const { spawn } = require('child_process');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ATTACK_MS = 8000; // longer than serve's head time-out of 5 s

// Holds `count` connections from `localAddress` that send part of an upgrade head and stall; each
// one the server drops is opened again after a second. Runs in a process of its own (below), so
// that the attack's sockets do not slow down the honest client's measurements in this one.
function stalledHeads(port, localAddress, count) {
  const net = require('net');
  let dropped = 0;
  const open = () => {
    const socket = net.connect({ port, host: '127.0.0.1', localAddress }, () => {
      socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n');
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      ++dropped;
      setTimeout(open, 1000);
    });
  };
  for (let i = 0; i < count; ++i) open();
  return () => dropped;
}

// Starts the attack in a child process; it prints how many connections the server dropped so far,
// every 100 ms, and ends with this script.
function startAttack(port, plan) {
  const source = `const stalledHeads = ${stalledHeads.toString()};
    const counters = ${JSON.stringify(plan)}.map(([address, count]) => stalledHeads(${port}, address, count));
    setInterval(() => console.log(counters.reduce((n, c) => n + c(), 0)), 100);
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();`;
  const child = spawn(process.execPath, ['-e', source], { stdio: ['pipe', 'pipe', 'inherit'] });
  const attack = { dropped: 0, stop: () => child.kill('SIGKILL') };
  let out = '';
  child.stdout.on('data', (d) => {
    out += d.toString();
    const lines = out.split('\n');
    out = lines.pop();
    if (lines.length > 0) attack.dropped = Number(lines[lines.length - 1]);
  });
  process.on('exit', () => child.kill('SIGKILL'));
  return attack;
}

// Opens a WebSocket session from `localAddress`; resolves with the socket, or with the status of
// the refusal.
function session(port, localAddress) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { localAddress });
    socket.on('open', () => resolve({ socket }));
    socket.on('unexpected-response', (request, response) => resolve({ status: response.statusCode }));
    socket.on('error', (e) => resolve({ error: e.message }));
  });
}

// An honest client: opens a session, asks for the build number, and closes. Resolves with the
// milliseconds until the answer came, or throws.
async function honest(port, query = '') {
  const started = process.hrtime.bigint();
  const socket = new WebSocket(`ws://127.0.0.1:${port}/${query}`);
  const answered = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 5000);
    socket.on('open', () => socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'getValue', params: { objectURI: 'zentrova', key: 'buildNumber' } })));
    socket.on('message', (data) => {
      clearTimeout(timer);
      resolve(JSON.parse(data.toString()));
    });
    socket.on('unexpected-response', (request, response) => { clearTimeout(timer); resolve({ refused: response.statusCode }); });
    socket.on('error', () => { clearTimeout(timer); resolve(null); });
  });
  socket.terminate();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, answer: answered };
}

function health(port) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    let received = '';
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write('GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
    const end = () => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ ok: /^HTTP\/1\.1 200 /.test(received), ms: Number(process.hrtime.bigint() - started) / 1e6 });
    };
    const timer = setTimeout(end, 5000);
    socket.on('data', (d) => {
      received += d.toString('latin1');
      if (received.includes('\r\n\r\nOK - ')) end();
    });
    socket.on('close', end);
    socket.on('error', end);
  });
}

// Runs the stalled heads against `server` and, meanwhile, an honest session (opened with `query`:
// the token, if any) and a /health probe against it and against `reference` at the same moments, until ATTACK_MS have
// passed from the moment the attack is established; checks every answer came (a client the attack
// holds from a slot is refused, or waits for a head time-out, 5 s), that nine in ten honest sessions
// came within 1 s more than twice the attacked server's /health at the same moment (what the flood
// costs every request on a busy machine: a session held for a slot waits seconds beyond it), and
// that most /health probes came within 1 s more than twice the reference's.
async function underAttack(server, reference, query) {
  const attack = startAttack(server.port, [['127.0.0.1', 300], ['127.0.0.2', 260], ['127.0.0.3', 260],
    ['127.0.0.4', 260], ['127.0.0.5', 260]]);
  // The attack is established once the server pushes stalled heads out: from then on every
  // honest session counts.
  const established = Date.now() + 20000;
  while (attack.dropped < 100 && Date.now() < established) await sleep(50);
  const honestRuns = [];
  const healthRuns = [];
  const referenceMs = [];
  const until = Date.now() + ATTACK_MS;
  while (Date.now() < until) {
    const [h, probe, referenceProbe] = await Promise.all([honest(server.port, query), health(server.port),
      health(reference.port)]);
    honestRuns.push(h);
    healthRuns.push(probe);
    referenceMs.push(referenceProbe.ms);
    await sleep(250);
  }
  const dropped = attack.dropped;
  attack.stop();
  // What each took beyond twice its control at the same moment, in order.
  const beyond = (runs, controls) => runs.map((r, i) => r.ms - 2 * controls[i]).sort((a, b) => a - b);
  const share = (sorted, at) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * at))];
  const sessions = beyond(honestRuns, healthRuns.map((r) => r.ms));
  const probes = beyond(healthRuns, referenceMs);
  const list = (values) => values.map((ms) => ms.toFixed(0)).join(' ');
  console.log(`     ${honestRuns.length} honest sessions, beyond twice the attacked server's /health by ${list(sessions)} ` +
    `ms; its /health beyond twice the server nobody attacks by ${list(probes)} ms; ${dropped} stalled connections ` +
    `dropped by the server`);
  for (const r of honestRuns)
    assert(r.answer && r.answer.result !== undefined, `an honest session got ${JSON.stringify(r.answer)}`);
  assert(healthRuns.every((r) => r.ok), 'every /health probe answered');
  assert(share(sessions, 0.9) < 1000, `honest sessions answered ${list(sessions)} ms beyond twice /health`);
  assert(share(probes, 0.5) < 1000, `/health answered ${list(probes)} ms beyond twice the server nobody attacks`);
  assert(dropped > 0, 'stalled heads were dropped');
}

async function main() {
  // A server that nobody attacks, asked the same at the same moments: what a loaded machine adds to
  // an answer shows there too, and only the rest counts against the attack.
  const reference = await Serve.start(makeAssetTree());

  await check('stalled heads and idle sessions leave an honest client and /health served within 1 s', async () => {
    // The idle sessions are kept however long they take to open: by default one idle for 10 s makes
    // room for a newcomer of its address, and on a loaded machine the first of them had been idle
    // that long by the time the 65th came, which was then let in, not refused.
    const server = await Serve.start(makeAssetTree(), ['--idle-session-seconds', '3600']);
    // 256 idle sessions, 64 from each of four addresses: they passed the checks and hold their slots.
    const idle = [];
    for (const address of ['127.0.0.6', '127.0.0.7', '127.0.0.8', '127.0.0.9']) {
      for (let group = 0; group < 2; ++group) {
        const opened = await Promise.all(Array.from({ length: 32 }, () => session(server.port, address)));
        for (const o of opened) {
          assert(o.socket, `an idle session from ${address} was not opened: ${JSON.stringify(o)}`);
          idle.push(o.socket);
        }
      }
    }
    // One more from an address that holds its 64 is answered 503 after its head.
    const extra = await session(server.port, '127.0.0.6');
    assertEqual(extra.status, 503, `a 65th session from one address (${extra.socket ? 'opened' : extra.error})`);
    await underAttack(server, reference, '');
    for (const s of idle) s.terminate();
    await server.stop();
  }, 90000);

  await check('with a token, sessions without it hold nothing and a client with it is served within 1 s', async () => {
    const server = await Serve.start(makeAssetTree(), [], { ZENTROVA_SERVER_TOKEN: 'peer-token' });
    // 256 sessions without the token, from the honest client's own address: each is refused. They
    // come 32 at a time, as the idle sessions above do: a burst of 256 from one client on a loaded
    // machine leaves some connections silent long enough for the unchecked pool to push them out,
    // which is that pool's rule, not what this check is about.
    const refused = [];
    for (let group = 0; group < 8; ++group)
      refused.push(...await Promise.all(Array.from({ length: 32 }, () => session(server.port, '127.0.0.1'))));
    assert(refused.every((r) => r.status === 401), `sessions without the token: ${JSON.stringify(refused.find((r) => r.status !== 401))}`);
    await underAttack(server, reference, '?token=peer-token');
    await server.stop();
  }, 90000);

  await reference.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
