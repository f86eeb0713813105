'use strict';
// Hostile and honest uploaders against `zentrova serve` as it starts by default (no token): many
// slow uploads at once must not make the server hold their bodies, one large upload must not delay
// a health check, an upload that stores nothing must not be answered 201, and an upload cut off by
// kill -9 must leave nothing that is listed, served or kept once the server starts again.
const { spawn } = require('child_process');
const net = require('net');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual, run } = require('../network/control/peers/serve');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

function residentBytes(proc) {
  const status = fs.readFileSync(`/proc/${proc.pid}/status`, 'latin1');
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

// GET /health on a fresh connection; resolves with the status (0: none) and the milliseconds taken.
function health(port, timeoutMs = 5000) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    let received = '';
    let done = false;
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write('GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
    const end = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      const m = received.match(/^HTTP\/1\.1 (\d{3}) /);
      resolve({ status: m ? Number(m[1]) : 0, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    };
    const timer = setTimeout(end, timeoutMs);
    socket.on('data', (d) => {
      received += d.toString('latin1');
      if (/\r\n\r\nOK - /.test(received)) end();
    });
    socket.on('close', end);
    socket.on('error', end);
  });
}

function uploadHead(length, boundary = 'zb') {
  return `POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=${boundary}\r\n` +
    `Content-Length: ${length}\r\n\r\n`;
}

function partHead(filename) {
  return `--zb\r\nContent-Disposition: form-data; name="f"; filename="${filename}"\r\n\r\n`;
}

// One raw request with its whole body; resolves with { status, body }.
function exchange(port, text, timeoutMs = 20000) {
  return new Promise((resolve) => {
    let received = Buffer.alloc(0);
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write(text));
    const end = () => {
      clearTimeout(timer);
      socket.destroy();
      const s = received.toString('latin1');
      const m = s.match(/^HTTP\/1\.1 (\d{3}) /);
      resolve({ status: m ? Number(m[1]) : 0, body: s.slice(s.indexOf('\r\n\r\n') + 4) });
    };
    const timer = setTimeout(end, timeoutMs);
    socket.on('data', (d) => { received = Buffer.concat([received, d]); });
    socket.on('close', end);
    socket.on('error', end);
  });
}

// An upload that announces a body of `announced` bytes and sends `bytes` of it in pieces at a
// steady pace, then holds the connection open. Resolves once it has sent them, with the socket.
function slowUpload(port, announced, bytes, pieceBytes, everyMs) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' }, async () => {
      socket.write(uploadHead(announced) + partHead('slow.bin'));
      const piece = Buffer.alloc(pieceBytes, 0x61);
      for (let sent = 0; sent < bytes && !socket.destroyed; sent += pieceBytes) {
        await new Promise((r) => socket.write(piece, r));
        await sleep(everyMs);
      }
      resolve(socket);
    });
    socket.on('error', () => {});
  });
}

function partialsIn(directory) {
  return fs.readdirSync(directory).filter((name) => /^\.upload-.*\.partial$/.test(name));
}

async function listAssetFiles(port, alias) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
  const reply = await new Promise((resolve) => {
    socket.on('message', (data) => resolve(JSON.parse(data.toString())));
    socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'callAction',
      params: { objectURI: 'zentrova', actionName: 'listAssetFiles', params: { path: alias } } }));
  });
  socket.close();
  assert(!reply.error, `listAssetFiles failed: ${JSON.stringify(reply.error)}`);
  return reply.result.map((file) => file.name);
}

async function main() {
  const assets = makeAssetTree();
  const user = path.join(assets, 'user');

  await check('uploads that store nothing, or name a file with a line break, are refused 400', async () => {
    const server = await Serve.start(assets);
    const cases = [
      ['only a form field', '--zb\r\nContent-Disposition: form-data; name="note"\r\n\r\ntext\r\n--zb--\r\n', 'No file part in the upload'],
      ['CR LF in the file name', `${partHead('a\r\nb.wav')}AAA\r\n--zb--\r\n`, 'line break'],
      ['LF in the file name', `${partHead('a\nb.wav')}AAA\r\n--zb--\r\n`, 'line break'],
    ];
    for (const [name, body, reason] of cases) {
      const r = await exchange(server.port, uploadHead(body.length) + body);
      assertEqual(r.status, 400, name);
      assert(r.body.includes(reason), `${name}: the answer names the fault: ${JSON.stringify(r.body)}`);
    }
    assertEqual(fs.readdirSync(user).length, 0, 'files stored');
    await server.stop();
  });

  await check('40 slow 50 MiB uploads raise the server\'s memory by at most 100 MB; /health answers', async () => {
    // A sanitizer's quarantine would keep every freed piece resident: only what is held counts.
    const asan = `${process.env.ASAN_OPTIONS || ''}:quarantine_size_mb=4`;
    const server = await Serve.start(assets, [], { ASAN_OPTIONS: asan });
    assertEqual((await health(server.port)).status, 200, 'health before');
    await sleep(200);
    const before = residentBytes(server.proc);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, residentBytes(server.proc)); }, 50);
    const probes = [];
    const prober = setInterval(async () => { probes.push(await health(server.port, 3000)); }, 200);
    // 6 MiB each in 128 KiB pieces: 240 MiB in all, well above the rate a body must keep up.
    const sockets = await Promise.all(Array.from({ length: 40 }, () => slowUpload(server.port, 50 * MiB, 6 * MiB, 128 * 1024, 15)));
    await sleep(500);
    clearInterval(prober);
    clearInterval(sampler);
    peak = Math.max(peak, residentBytes(server.proc));
    const grown = (peak - before) / 1e6;
    console.log(`     resident memory ${(before / 1e6).toFixed(1)} MB before, ${(peak / 1e6).toFixed(1)} MB at most during ` +
      `40 uploads of 6 MiB each (+${grown.toFixed(1)} MB); ${probes.length} health probes`);
    const failed = probes.filter((p) => p.status !== 200);
    for (const s of sockets) s.destroy();
    assert(grown <= 100, `memory grew by ${grown.toFixed(1)} MB`);
    assertEqual(failed.length, 0, 'health probes without an answer');
    // The cut-off uploads leave no partial file behind.
    const deadline = Date.now() + 10000;
    while (partialsIn(user).length > 0 && Date.now() < deadline) await sleep(100);
    assertEqual(partialsIn(user).length, 0, 'partial files left');
    await server.stop();
  });

  await check('during one 49 MiB upload /health answers within 100 ms plus twice the idle server\'s time', async () => {
    const server = await Serve.start(assets);
    // A second server that nobody uploads to, probed at the same moments: what a loaded machine
    // adds to an answer shows there too, and only the rest counts against the upload.
    const idleServer = await Serve.start(makeAssetTree());
    // The uploader is curl, a process of its own, so that pushing the body does not hold up this
    // script's probes.
    const file = path.join(fs.mkdtempSync(path.join(require('os').tmpdir(), 'zentrova-upload-')), 'big.bin');
    fs.writeFileSync(file, Buffer.alloc(49 * MiB, 0x5a));
    // Each server answers once first: a process's first request pays for what it does only once,
    // which is not the upload's doing.
    await Promise.all([health(server.port, 5000), health(idleServer.port, 5000)]);
    let finished = false;
    const uploaded = run('curl', ['-sS', '--max-time', '120', '-o', '/dev/null', '-w', '%{http_code}', '-F', `f=@${file}`,
      server.url('/assets/user')]).finally(() => { finished = true; });
    const during = [];
    const idle = [];
    while (!finished) {
      const [probe, reference] = await Promise.all([health(server.port, 5000), health(idleServer.port, 5000)]);
      if (!finished) {
        during.push(probe);
        idle.push(reference.ms);
      }
      await sleep(10);
    }
    assertEqual((await uploaded).toString(), '201', 'upload answered');
    assertEqual(fs.statSync(path.join(user, 'big.bin')).size, 49 * MiB, 'stored size');
    fs.rmSync(path.join(user, 'big.bin'));
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
    // Each probe is weighed against the idle server's answer at the same moment, not against its
    // slowest at some other moment: a loaded machine's delays come and go. A probe is late when it
    // took more than 100 ms beyond twice the idle server's; a tenth of them may meet such a moment.
    // (A body held whole and handled at once, where /health is answered, is what the memory check
    // above catches: 40 such uploads hold 240 MiB.)
    assert(during.length > 0, 'probes during the upload');
    const slowest = Math.max(...during.map((p) => p.ms));
    const excess = during.map((p, i) => p.ms - 2 * idle[i]).sort((a, b) => a - b);
    const ninetieth = excess[Math.floor(excess.length * 0.9)];
    const late = excess.filter((e) => e > 100).length;
    console.log(`     /health: ${slowest.toFixed(1)} ms at most during the upload; beyond twice the server nobody ` +
      `uploads to at the same moment by ${ninetieth.toFixed(1)} ms at the 90th percentile, ` +
      `${excess[excess.length - 1].toFixed(1)} ms at most; ${late} late of ${during.length} probes each`);
    assert(during.every((p) => p.status === 200), 'every probe answered');
    assert(ninetieth <= 100, `${late} of ${during.length} probes took more than 100 ms beyond twice the idle server's`);
    await idleServer.stop();
    await server.stop();
  });

  await check('an upload cut off by kill -9 leaves nothing listed, served or kept after a restart', async () => {
    const first = await Serve.start(assets);
    const socket = await slowUpload(first.port, 60 * MiB, 2 * MiB, 256 * 1024, 1);
    let partials = [];
    const deadline = Date.now() + 10000;
    while ((partials = partialsIn(user)).length === 0 && Date.now() < deadline) await sleep(50);
    assertEqual(partials.length, 1, 'partial files while the upload runs');
    assert(partials[0].startsWith(`.upload-${first.proc.pid}-`), `named with the server's process id: ${partials[0]}`);
    first.proc.kill('SIGKILL');
    await first.exited;
    socket.destroy();
    assertEqual(partialsIn(user).length, 1, 'the partial file outlives its process');
    // One that a running writer still holds (its lock, as a writer in another container holds it,
    // whatever ID its name carries) stays, but is neither listed nor served.
    const alive = `.upload-${first.proc.pid}-aZ09xY.partial`;
    fs.writeFileSync(path.join(user, alive), 'part of a body');
    const holder = spawn('python3', ['-c', 'import fcntl, sys, time\nf = open(sys.argv[1], "a")\n' +
      'fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\nprint("locked", flush=True)\ntime.sleep(600)',
    path.join(user, alive)], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      holder.stdout.once('data', resolve);
      holder.once('exit', (code) => reject(new Error(`flock could not hold the partial file (${code})`)));
    });
    fs.writeFileSync(path.join(user, 'take.wav'), 'RIFF');
    const second = await Serve.start(assets);
    holder.kill('SIGKILL');
    assertEqual(JSON.stringify(partialsIn(user)), JSON.stringify([alive]), 'partial files after the restart');
    const listed = await listAssetFiles(second.port, '@user');
    assertEqual(JSON.stringify(listed.sort()), JSON.stringify(['take.wav']), 'listed');
    assertEqual((await exchange(second.port, `GET /assets/user/${alive} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`)).status, 404, 'download');
    assertEqual((await exchange(second.port, 'GET /assets/user/take.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')).status, 200, 'download of take.wav');
    await second.stop();
  });

  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
