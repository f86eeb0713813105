'use strict';
// The control server's HTTP side driven by curl against `zentrova serve`: downloads whole, by
// range and chunked, hostile paths, multipart uploads buffered and streamed, every refusal, and
// preflights.
const fs = require('fs');
const net = require('net');
const path = require('path');
const { Serve, makeAssetTree, check, finish, assert, assertEqual, run, curl, sha1, writePattern } = require('./serve');

const MAX_WHOLE = 52428800;

function listing(dir) {
  return fs.readdirSync(dir).sort();
}

// Parses a chunked body as it came off the wire (curl --raw): the chunk sizes, and the data.
function dechunk(raw) {
  const sizes = [];
  const parts = [];
  let pos = 0;
  for (;;) {
    const eol = raw.indexOf('\r\n', pos);
    assert(eol > pos, `chunk size line at ${pos}`);
    const size = parseInt(raw.subarray(pos, eol).toString(), 16);
    pos = eol + 2;
    if (size === 0) break;
    sizes.push(size);
    parts.push(raw.subarray(pos, pos + size));
    assertEqual(raw.subarray(pos + size, pos + size + 2).toString(), '\r\n', 'chunk end');
    pos += size + 2;
  }
  return { sizes, data: Buffer.concat(parts) };
}

// One raw request; resolves with the status line once the server answered.
function rawStatus(port, request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(request));
    let received = '';
    socket.on('data', (d) => {
      received += d.toString();
      if (received.includes('\r\n')) {
        resolve(received.split('\r\n')[0]);
        socket.destroy();
      }
    });
    socket.on('error', reject);
    socket.on('close', () => resolve(received.split('\r\n')[0]));
  });
}

async function main() {
  const assets = makeAssetTree();
  const user = path.join(assets, 'user');
  const output = path.join(assets, 'output');
  const work = fs.mkdtempSync(path.join(assets, 'work-'));
  const server = await Serve.start(assets);
  const url = (p) => server.url(p);

  const thousand = Buffer.alloc(1000);
  for (let i = 0; i < 1000; ++i) thousand[i] = i & 0xff;
  fs.writeFileSync(path.join(user, 'thousand.wav'), thousand);
  fs.writeFileSync(path.join(user, 'notes.txt'), 'plain notes');

  await check('HEAD gives the headers of a file and no body', async () => {
    const r = await curl(['-I', url('/assets/user/thousand.wav')]);
    assertEqual(r.status, 200);
    assertEqual(r.headers['content-length'], '1000');
    assertEqual(r.headers['content-type'], 'audio/wav');
    assertEqual(r.headers['accept-ranges'], 'bytes');
    assert(!('content-disposition' in r.headers), 'no attachment on HEAD');
    assertEqual(r.body.length, 0);
  });

  await check('ranges of a 1000-byte file', async () => {
    for (const [range, contentRange] of [['0-', '0-999'], ['990-5000', '990-999'], ['-100', '900-999'],
      ['-5000', '0-999']]) {
      const r = await curl(['-H', `Range: bytes=${range}`, url('/assets/user/thousand.wav')]);
      assertEqual(r.status, 206, range);
      assertEqual(r.headers['content-range'], `bytes ${contentRange}/1000`, range);
      const [start, end] = contentRange.split('-').map(Number);
      assert(r.body.equals(thousand.subarray(start, end + 1)), `bytes of ${range}`);
    }
    for (const range of ['bytes=1000-', 'bytes=5-2', 'bytes=-', 'bytes=x-', 'items=0-5', 'bytes=-0']) {
      const r = await curl(['-H', `Range: ${range}`, url('/assets/user/thousand.wav')]);
      assertEqual(r.status, 416, range);
      assertEqual(r.headers['content-range'], 'bytes */1000', range);
    }
  });

  await check('52,428,800 bytes come whole, one more chunked in 8 MiB pieces; SHA-1 equal', async () => {
    for (const [size, chunked] of [[MAX_WHOLE, false], [MAX_WHOLE + 1, true]]) {
      const file = path.join(user, `big-${size}.wav`);
      writePattern(file, size);
      const out = path.join(work, 'download');
      const r = await curl(['-o', out, url(`/assets/user/big-${size}.wav`)]);
      assertEqual(r.status, 200);
      assertEqual(r.headers['transfer-encoding'], chunked ? 'chunked' : undefined, 'framing');
      assertEqual(r.headers['content-length'], chunked ? undefined : String(size), 'length');
      assertEqual(r.headers['content-disposition'], `attachment; filename="big-${size}.wav"`);
      assertEqual(fs.statSync(out).size, size, 'size');
      assertEqual(await sha1(out), await sha1(file), 'SHA-1');
      if (chunked) {
        const raw = await run('curl', ['-sS', '--raw', url(`/assets/user/big-${size}.wav`)]);
        const { sizes, data } = dechunk(raw);
        assertEqual(sizes.length, 7, 'chunks');
        assert(sizes.slice(0, 6).every((s) => s === 8388608), `sizes ${sizes}`);
        assertEqual(sizes[6], size - 6 * 8388608, 'last chunk');
        assertEqual(data.length, size);
      }
      fs.unlinkSync(file);
      fs.unlinkSync(out);
    }
  }, 180000);

  await check('a 60 MiB range of a 200 MiB file comes whole, read from the file as it is sent', async () => {
    const size = 200 * 1024 * 1024;
    const file = path.join(user, 'sparse.wav');
    const fd = fs.openSync(file, 'w');
    fs.ftruncateSync(fd, size);
    fs.writeSync(fd, Buffer.from('tail'), 0, 4, size - 4);
    fs.closeSync(fd);
    const start = size - 60 * 1024 * 1024;
    const out = path.join(work, 'range');
    const r = await curl(['-H', `Range: bytes=${start}-`, '-o', out, url('/assets/user/sparse.wav')]);
    assertEqual(r.status, 206);
    assertEqual(r.headers['content-range'], `bytes ${start}-${size - 1}/${size}`);
    assertEqual(r.headers['content-length'], String(size - start));
    assertEqual(fs.statSync(out).size, size - start, 'size');
    const tail = await curl(['-H', 'Range: bytes=-4', url('/assets/user/sparse.wav')]);
    assertEqual(tail.body.toString(), 'tail');
    fs.unlinkSync(file);
    fs.unlinkSync(out);
  }, 120000);

  await check('audio and other binary types come as attachments, text does not', async () => {
    const wav = await curl([url('/assets/user/thousand.wav')]);
    assertEqual(wav.headers['content-disposition'], 'attachment; filename="thousand.wav"');
    const txt = await curl([url('/assets/user/notes.txt')]);
    assertEqual(txt.body.toString(), 'plain notes');
    assert(!('content-disposition' in txt.headers), 'text inline');
  });

  await check('hostile paths are all 404 and reveal nothing', async () => {
    fs.mkdirSync(path.join(assets, 'user-x'));
    fs.writeFileSync(path.join(assets, 'user-x', 'secret.txt'), 'sibling secret');
    fs.writeFileSync(path.join(assets, 'outside.txt'), 'outside secret');
    fs.symlinkSync(path.join(assets, 'outside.txt'), path.join(user, 'out.txt'));
    fs.symlinkSync(path.join(assets, 'user-x'), path.join(user, 'sib'));
    const targets = [
      ['/assets/user/%2e%2e/%2e%2e/etc/passwd'],
      ['/assets/user/../../../../etc/passwd', '--path-as-is'],
      ['/assets/user/../outside.txt', '--path-as-is'],
      ['/assets/user/out.txt'],
      ['/assets/user/%2e%2e/user-x/secret.txt'],
      ['/assets/user/sib/secret.txt'],
      ['/assets/user/notes.txt%00.wav'],
      ['/assets/user/notes.txt%00'],
    ];
    for (const [target, option] of targets) {
      const r = await curl([...(option ? [option] : []), url(target)]);
      assertEqual(r.status, 404, target);
      assert(!r.body.toString().includes('secret') && !r.body.toString().includes('root:'), `body of ${target}`);
    }
  });

  await check('assets carry validators: 304 to a conditional request, the new bytes once the file is replaced', async () => {
    const first = await curl([url('/assets/user/notes.txt')]);
    assertEqual(first.status, 200);
    assertEqual(first.headers['cache-control'], 'no-cache');
    const tag = first.headers.etag;
    assert(/^"[^"]+"$/.test(tag || ''), `ETag ${tag}`);
    const modified = first.headers['last-modified'];
    assert(/ GMT$/.test(modified || ''), `Last-Modified ${modified}`);
    for (const header of [`If-None-Match: ${tag}`, `If-Modified-Since: ${modified}`]) {
      const again = await curl(['-H', header, url('/assets/user/notes.txt')]);
      assertEqual(again.status, 304, header);
      assertEqual(again.body.length, 0, header);
      assertEqual(again.headers.etag, tag, header);
    }
    fs.writeFileSync(path.join(work, 'notes.txt'), 'fresh notes');
    fs.renameSync(path.join(work, 'notes.txt'), path.join(user, 'notes.txt'));
    const replaced = await curl(['-H', `If-None-Match: ${tag}`, url('/assets/user/notes.txt')]);
    assertEqual(replaced.status, 200);
    assertEqual(replaced.body.toString(), 'fresh notes');
    assert(replaced.headers.etag !== tag, 'a new ETag');
  });

  // curl asks with "Expect: 100-continue" before a body over 1 MiB and waits up to a second for
  // the answer: it hears 100 Continue and sends the body, or the refusal and sends nothing.
  await check('uploads over 1 MiB hear 100 Continue; a refused one sends no byte of its body', async () => {
    const file = path.join(work, 'two.bin');
    writePattern(file, 2 * 1024 * 1024);
    const uploadOf = async (at, extra) => {
      const out = (await run('curl', ['-sS', '--max-time', '120', '-D', '-', '-o', '/dev/null', '-w', 'uploaded %{size_upload}',
        ...extra, '-F', `f=@${file}`, at])).toString();
      return { heads: out.split('\r\n').filter((line) => line.startsWith('HTTP/')), uploaded: Number(out.split('uploaded ')[1]) };
    };
    const accepted = await uploadOf(url('/assets/output'), []);
    assertEqual(JSON.stringify(accepted.heads), JSON.stringify(['HTTP/1.1 100 Continue', 'HTTP/1.1 201 Created']));
    assert(accepted.uploaded > 2 * 1024 * 1024, `uploaded ${accepted.uploaded}`);
    assertEqual(await sha1(path.join(output, 'two.bin')), await sha1(file));
    fs.unlinkSync(path.join(output, 'two.bin'));
    const guarded = await Serve.start(assets, [], { ZENTROVA_SERVER_TOKEN: 'curl-token' });
    const refused = await uploadOf(guarded.url('/assets/output'), ['-H', 'Authorization: Bearer wrong']);
    assertEqual(JSON.stringify(refused.heads), JSON.stringify(['HTTP/1.1 401 Unauthorized']));
    assertEqual(refused.uploaded, 0);
    const admitted = await uploadOf(guarded.url('/assets/output'), ['-H', 'Authorization: Bearer curl-token']);
    assertEqual(JSON.stringify(admitted.heads), JSON.stringify(['HTTP/1.1 100 Continue', 'HTTP/1.1 201 Created']));
    await guarded.stop();
    fs.unlinkSync(path.join(output, 'two.bin'));
    fs.unlinkSync(file);
  });

  await check('-F uploads: two files and a field; a_1.wav beside a.wav', async () => {
    fs.writeFileSync(path.join(work, 'one.wav'), 'first file');
    fs.writeFileSync(path.join(work, 'two.bin'), Buffer.from([0, 13, 10, 45, 45, 0]));
    const r = await curl(['-F', `a=@${path.join(work, 'one.wav')};filename=a.wav`, '-F', `b=@${path.join(work, 'two.bin')}`,
      '-F', 'note=just a field', url('/assets/output')]);
    assertEqual(r.status, 201);
    assertEqual(r.body.length, 0);
    assertEqual(JSON.stringify(listing(output)), JSON.stringify(['a.wav', 'two.bin']));
    assert(fs.readFileSync(path.join(output, 'two.bin')).equals(Buffer.from([0, 13, 10, 45, 45, 0])), 'binary part');
    const again = await curl(['-F', `a=@${path.join(work, 'one.wav')};filename=a.wav`, url('/assets/output')]);
    assertEqual(again.status, 201);
    assertEqual(fs.readFileSync(path.join(output, 'a_1.wav')).toString(), 'first file');
  });

  await check('a 60 MiB upload is streamed to disk; SHA-1 equal', async () => {
    const file = path.join(work, 'sixty.bin');
    writePattern(file, 60 * 1024 * 1024);
    const r = await curl(['-F', `f=@${file}`, url('/assets/output')]);
    assertEqual(r.status, 201);
    assertEqual(await sha1(path.join(output, 'sixty.bin')), await sha1(file));
    fs.unlinkSync(file);
    fs.unlinkSync(path.join(output, 'sixty.bin'));
  }, 180000);

  await check('refusals: 409, 411, 413 and 400, with no partial file left', async () => {
    const full = fs.mkdtempSync(path.join(work, 'full-'));
    fs.writeFileSync(path.join(work, 'x.bin'), 'x');
    for (const name of ['x.bin', ...Array.from({ length: 9999 }, (_, i) => `x_${i + 1}.bin`)])
      fs.writeFileSync(path.join(user, name), '');
    const conflict = await curl(['-F', `f=@${path.join(work, 'x.bin')}`, url('/assets/user')]);
    assertEqual(conflict.status, 409);
    assertEqual(conflict.body.toString(), 'File already exists: x.bin');
    for (const name of fs.readdirSync(user)) if (name.startsWith('x')) fs.unlinkSync(path.join(user, name));

    const unframed = await curl(['-H', 'Transfer-Encoding: chunked', '-F', `f=@${path.join(work, 'x.bin')}`, url('/assets/output')]);
    assertEqual(unframed.status, 411);

    const tooLarge = await rawStatus(server.port, 'POST /assets/output HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
      'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 2147483649\r\n\r\n--b\r\n');
    assertEqual(tooLarge, 'HTTP/1.1 413 Payload Too Large');

    const before = listing(output);
    const cut = path.join(full, 'cut.txt');
    fs.writeFileSync(cut, '--b\r\nContent-Disposition: form-data; name="f"; filename="cut.wav"\r\n\r\nno end');
    const malformed = await curl(['-H', 'Content-Type: multipart/form-data; boundary=b', '--data-binary', `@${cut}`, url('/assets/output')]);
    assertEqual(malformed.status, 400);
    assertEqual(malformed.body.toString(), 'Malformed multipart body');
    // The same, streamed: more than 50 MiB, and still no closing delimiter.
    const big = path.join(full, 'big-cut.txt');
    fs.writeFileSync(big, '--b\r\nContent-Disposition: form-data; name="f"; filename="bigcut.wav"\r\n\r\n');
    fs.appendFileSync(big, Buffer.alloc(MAX_WHOLE + 1024, 'z'));
    const streamed = await curl(['-H', 'Content-Type: multipart/form-data; boundary=b', '--data-binary', `@${big}`, url('/assets/output')]);
    assertEqual(streamed.status, 400);
    assertEqual(JSON.stringify(listing(output)), JSON.stringify(before), 'nothing stored, no partial file');
  }, 180000);

  await check('preflights answer a listed origin with the CORS headers and refuse any other', async () => {
    const listed = await Serve.start(assets, ['--origin', 'http://page.example']);
    const at = (p) => listed.url(p);
    const download = await curl(['-X', 'OPTIONS', '-H', 'Origin: http://page.example', at('/assets/user/thousand.wav')]);
    assertEqual(download.status, 204);
    assertEqual(download.headers['access-control-allow-origin'], 'http://page.example');
    assertEqual(download.headers['access-control-allow-methods'], 'GET, HEAD, OPTIONS');
    assertEqual(download.headers['access-control-allow-headers'], 'Range, Content-Type');
    assertEqual(download.headers['access-control-max-age'], '86400');
    const upload = await curl(['-X', 'OPTIONS', '-H', 'Origin: http://page.example', at('/assets/output')]);
    assertEqual(upload.headers['access-control-allow-methods'], 'POST, OPTIONS');
    const other = await curl(['-X', 'OPTIONS', '-H', 'Origin: http://evil.example', at('/assets/output')]);
    assertEqual(other.status, 403);
    await listed.stop();
  });

  await check('SIGTERM stops the server cleanly', async () => {
    await server.stop('SIGTERM');
  });
  await check('SIGINT stops the server cleanly', async () => {
    const second = await Serve.start(assets);
    await second.stop('SIGINT');
  });
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
