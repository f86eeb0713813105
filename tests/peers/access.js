'use strict';
// Hostile peers against `zentrova serve` as it starts by default: a page of another site (it sends
// an Origin), a page on a name rebound to this machine (its name in Host), and peers without the
// token that announce large uploads and push their bodies. None of them may use a route; the
// refused bodies must cost the server no memory, and a bystander must be served meanwhile.
const net = require('net');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual, run } = require('../network/control/peers/serve');

// One raw request; resolves with the status of the answer (0 when none came) and the time taken.
function request(port, text, body = null, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    let received = '';
    let done = false;
    const socket = net.connect({ port, host: '127.0.0.1' }, () => {
      socket.write(text);
      if (body) socket.write(body);
    });
    const finishWith = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      const m = received.match(/^HTTP\/1\.1 (\d{3}) /);
      resolve({ status: m ? Number(m[1]) : 0, ms: Number(process.hrtime.bigint() - started) / 1e6, text: received });
    };
    const timer = setTimeout(finishWith, timeoutMs);
    socket.on('data', (d) => {
      received += d.toString('latin1');
      if (received.includes('\r\n\r\n') && !/^HTTP\/1\.1 101 /.test(received)) {
        const length = received.match(/\r\ncontent-length: (\d+)\r\n/i);
        const head = received.indexOf('\r\n\r\n') + 4;
        if (!length || received.length - head >= Number(length[1])) finishWith();
      } else if (/^HTTP\/1\.1 101 /.test(received)) {
        finishWith();
      }
    });
    socket.on('close', finishWith);
    socket.on('error', finishWith);
  });
}

function head(method, target, headers) {
  return `${method} ${target} HTTP/1.1\r\n${Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('')}\r\n`;
}

const UPGRADE = { Upgrade: 'websocket', Connection: 'Upgrade', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version': '13' };

function multipart(name, content) {
  return `--zb\r\nContent-Disposition: form-data; name="f"; filename="${name}"\r\n\r\n${content}\r\n--zb--\r\n`;
}

// The four routes a page could use, with the headers the peer adds.
async function routeStatuses(port, extra, uploadName) {
  const upload = multipart(uploadName, 'planted');
  return {
    upgrade: (await request(port, head('GET', '/', { ...extra, ...UPGRADE }))).status,
    download: (await request(port, head('GET', '/assets/user/song.wav', extra))).status,
    upload: (await request(port, head('POST', '/assets/user', { ...extra, 'Content-Type': 'multipart/form-data; boundary=zb', 'Content-Length': upload.length }), upload)).status,
    preflight: (await request(port, head('OPTIONS', '/assets/user', { ...extra, 'Access-Control-Request-Method': 'POST' }))).status,
  };
}

function peakResidentBytes(proc) {
  const status = fs.readFileSync(`/proc/${proc.pid}/status`, 'latin1');
  return Number(status.match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
}

// A peer that announces an upload of 50 MiB without the token and pushes `body` (one buffer shared
// by every peer) as fast as the server takes it; resolves once the server answered or cut it off.
function stalledUpload(port, body) {
  return new Promise((resolve) => {
    let answer = '';
    const socket = net.connect({ port, host: '127.0.0.1' }, () => {
      socket.write(head('POST', '/assets/user', { Host: '127.0.0.1', 'Content-Type': 'multipart/form-data; boundary=zb', 'Content-Length': 52428800 }));
      socket.write(body, () => {});
    });
    socket.on('data', (d) => { answer += d.toString('latin1'); });
    const end = () => resolve(answer);
    socket.on('close', end);
    socket.on('error', () => {});
    setTimeout(() => { socket.destroy(); }, 30000);
  });
}

async function main() {
  const assets = makeAssetTree();
  fs.writeFileSync(path.join(assets, 'user', 'song.wav'), 'RIFF song');

  const serve = await Serve.start(assets);
  const local = { Host: `127.0.0.1:${serve.port}` };
  await check('by default a page of another site can use no route, and its upload stores nothing', async () => {
    const statuses = await routeStatuses(serve.port, { ...local, Origin: 'http://evil.example' }, 'from-page.txt');
    assertEqual(JSON.stringify(statuses), JSON.stringify({ upgrade: 403, download: 403, upload: 403, preflight: 403 }));
    assert(!fs.existsSync(path.join(assets, 'user', 'from-page.txt')), 'the page planted a file');
  });
  await check('by default a page on a name rebound to this machine can use no route', async () => {
    const statuses = await routeStatuses(serve.port, { Host: `rebound.evil.example:${serve.port}` }, 'rebound.txt');
    assertEqual(JSON.stringify(statuses), JSON.stringify({ upgrade: 403, download: 403, upload: 403, preflight: 403 }));
    assert(!fs.existsSync(path.join(assets, 'user', 'rebound.txt')), 'the page planted a file');
  });
  await check('by default tools without an Origin use every route, by address or by localhost', async () => {
    for (const host of [`127.0.0.1:${serve.port}`, `localhost:${serve.port}`]) {
      const statuses = await routeStatuses(serve.port, { Host: host }, 'from-tool.txt');
      assertEqual(JSON.stringify(statuses), JSON.stringify({ upgrade: 101, download: 200, upload: 201, preflight: 200 }), host);
    }
  });
  await serve.stop();

  const listed = await Serve.start(assets, ['--origin', 'http://app.example']);
  await check('--origin admits that page on every route and no other', async () => {
    const app = await routeStatuses(listed.port, { Host: `127.0.0.1:${listed.port}`, Origin: 'http://app.example' }, 'from-app.txt');
    assertEqual(JSON.stringify(app), JSON.stringify({ upgrade: 101, download: 200, upload: 201, preflight: 204 }));
    const other = await routeStatuses(listed.port, { Host: `127.0.0.1:${listed.port}`, Origin: 'http://evil.example' }, 'evil.txt');
    assertEqual(JSON.stringify(other), JSON.stringify({ upgrade: 403, download: 403, upload: 403, preflight: 403 }));
  });
  await listed.stop();

  const open = await Serve.start(assets, ['--origin', '*']);
  await check("--origin '*' admits every page, with a warning", async () => {
    const statuses = await routeStatuses(open.port, { Host: `127.0.0.1:${open.port}`, Origin: 'http://evil.example' }, 'open.txt');
    assertEqual(JSON.stringify(statuses), JSON.stringify({ upgrade: 101, download: 200, upload: 201, preflight: 204 }));
    assert(/warning: --origin '\*'/.test(open.stderr), `stderr: ${open.stderr}`);
  });
  await open.stop();

  const guarded = await Serve.start(assets, [], { ZENTROVA_SERVER_TOKEN: 'peer-token' });
  // A server nobody attacks: what the bystander waits for it is what the machine costs at that moment.
  const quiet = await Serve.start(assets, [], { ZENTROVA_SERVER_TOKEN: 'peer-token' });
  await check('uploads refused on their head cost no memory, and a bystander is served within 100 ms', async () => {
    const bystander = new WebSocket(`ws://127.0.0.1:${guarded.port}/?token=peer-token`);
    await new Promise((resolve, reject) => { bystander.on('open', resolve); bystander.on('error', reject); });
    let bystanderClosed = false;
    bystander.on('close', () => { bystanderClosed = true; });
    for (let i = 0; i < 3; ++i) await request(guarded.port, head('GET', '/health', { Host: '127.0.0.1' }));
    const before = peakResidentBytes(guarded.proc);

    // 20 peers push 16 MiB each of bodies they may not send: 320 MiB if the server held them.
    const body = Buffer.alloc(16 << 20, 0x61);
    const peers = [];
    for (let i = 0; i < 20; ++i) peers.push(stalledUpload(guarded.port, body));
    // The bystander is another process (curl, timing itself), so the attackers' work in this one
    // does not count against the server.
    // Each time it asks the quiet server too, so that a loaded machine is told apart from a server
    // held up by the attack.
    const health = async (port) => {
      const out = (await run('curl', ['-sS', '--max-time', '5', '-o', '/dev/null', '-w', '%{http_code} %{time_total}',
        `http://127.0.0.1:${port}/health`])).toString().split(' ');
      assertEqual(out[0], '200', 'bystander /health');
      return Number(out[1]) * 1000;
    };
    const latencies = [];
    const quietLatencies = [];
    for (let i = 0; i < 10; ++i) {
      latencies.push(await health(guarded.port));
      quietLatencies.push(await health(quiet.port));
    }
    const answers = await Promise.all(peers);
    const grown = peakResidentBytes(guarded.proc) - before;
    assert(grown < 48 << 20, `peak resident memory grew by ${(grown / 1048576).toFixed(1)} MiB`);
    const list = (values) => values.map((ms) => ms.toFixed(1)).join(', ');
    // Within 100 ms of twice the slowest answer of the quiet server, asked right after each. One
    // answer may meet a moment the machine gave to something else; a server held up by the attack
    // (reading the bodies it refused, or waiting for them) is slow on more than one.
    const slowest = [...latencies].sort((a, b) => b - a);
    assert(slowest[1] < 100 + 2 * Math.max(...quietLatencies),
      `/health answered in ${list(latencies)} ms; without the attack in ${list(quietLatencies)} ms`);
    for (const answer of answers) assert(answer.startsWith('HTTP/1.1 401 '), `a peer got ${JSON.stringify(answer.slice(0, 40))}`);
    const pong = new Promise((resolve) => bystander.once('pong', resolve));
    bystander.ping();
    await pong;
    assert(!bystanderClosed, 'the bystander was disconnected');
    bystander.close();
  });
  await guarded.stop();
  await quiet.stop();
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
