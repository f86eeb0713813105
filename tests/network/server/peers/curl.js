'use strict';
// HTTP exchanges driven by curl: bodies read whole and streamed, a chunked response, routing by
// exact method, a chunked request without a length, a throwing handler and an idle handler.
const { execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { TestServer, check, finish, assert, assertEqual } = require('./harness');

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(' ')} failed: ${error.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

const curl = (args) => run('curl', ['-sS', '--max-time', '120', ...args]);

async function sha1sum(file) {
  return (await run('sha1sum', [file])).toString().split(' ')[0];
}

// The body the /chunked route produces: chunk i holds lines 0 to i mod 40, 400 chunks.
function expectedChunks() {
  const chunks = [];
  for (let i = 0; i < 400; ++i) {
    let text = '';
    for (let line = 0; line <= i % 40; ++line) text += `chunk ${i} line ${line}\n`;
    chunks.push(Buffer.from(text));
  }
  return chunks;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zentrova-curl-'));
  const server = await TestServer.start();
  const url = (p) => `http://127.0.0.1:${server.port}${p}`;

  for (const [size, how] of [[52428800, 'whole'], [52428801, 'streamed']]) {
    await check(`a body of ${size} bytes is read ${how} and its SHA-1 matches sha1sum`, async () => {
      const file = path.join(dir, `body-${size}`);
      const block = Buffer.alloc(1 << 20);
      for (let i = 0; i < block.length; ++i) block[i] = (i * 131 + 7) & 0xff;
      const fd = fs.openSync(file, 'w');
      for (let written = 0; written < size; ) {
        const n = Math.min(block.length, size - written);
        fs.writeSync(fd, block, 0, n);
        written += n;
      }
      fs.closeSync(fd);
      const answer = (await curl(['--data-binary', `@${file}`, '-H', 'Content-Type: application/octet-stream', url('/upload')]))
        .toString().trim().split(' ');
      assertEqual(answer[0], String(size), 'size seen by the handler');
      assertEqual(answer[1], await sha1sum(file), 'SHA-1 seen by the handler');
      assertEqual(answer[2], how, 'how the body was read');
      if (how === 'streamed') assert(Number(answer[3]) >= 7, `pieces: ${answer[3]}`);
      fs.unlinkSync(file);
    }, 180000);
  }

  await check('a chunked response has HTTP/1.1 chunk framing and reassembles exactly', async () => {
    const raw = await curl(['--raw', url('/chunked')]);
    const chunks = [];
    let pos = 0;
    for (;;) {
      const eol = raw.indexOf('\r\n', pos);
      assert(eol > pos, 'size line');
      const size = parseInt(raw.subarray(pos, eol).toString(), 16);
      assert(/^[0-9a-f]+$/.test(raw.subarray(pos, eol).toString()), 'lower-case hex size');
      pos = eol + 2;
      if (size === 0) {
        assertEqual(raw.subarray(pos).toString(), '\r\n', 'end of the body');
        break;
      }
      chunks.push(raw.subarray(pos, pos + size));
      assertEqual(raw.subarray(pos + size, pos + size + 2).toString(), '\r\n', 'chunk end');
      pos += size + 2;
    }
    const expected = expectedChunks();
    assertEqual(chunks.length, expected.length, 'chunk count');
    chunks.forEach((c, i) => assert(c.equals(expected[i]), `chunk ${i}`));
    const decoded = await curl([url('/chunked')]);
    assert(decoded.equals(Buffer.concat(expected)), 'decoded body');
  });

  await check('"get" in lower case matches no GET route: 404', async () => {
    const status = (await curl(['-X', 'get', '-o', '/dev/null', '-w', '%{http_code}', url('/hello')])).toString();
    assertEqual(status, '404', 'status');
    assertEqual((await curl([url('/hello')])).toString(), 'hello', 'GET still served');
  });

  await check('Transfer-Encoding: chunked gets 411 and never reaches a handler (bodies need a length)', async () => {
    const file = path.join(dir, 'small');
    fs.writeFileSync(file, 'a body that is never read');
    const from = server.lines.length;
    const status = (await curl(['-H', 'Transfer-Encoding: chunked', '--data-binary', `@${file}`, '-o', '/dev/null',
      '-w', '%{http_code}', url('/upload')])).toString();
    assertEqual(status, '411', 'status');
    assertEqual(server.lines.slice(from).filter((l) => l.startsWith('HTTP ')).length, 0, 'handler calls');
  });

  await check('an upload answered before its body was read still reaches curl (no reset)', async () => {
    // No route takes POST /hello: the 404 goes out at once while curl is still sending 60 MB.
    const file = path.join(dir, 'refused');
    fs.writeFileSync(file, Buffer.alloc(60000000, 0x61));
    for (let i = 0; i < 3; ++i) {
      const status = (await curl(['-H', 'Expect:', '-o', '/dev/null', '-w', '%{http_code}', '--data-binary', `@${file}`,
        url('/hello')])).toString();
      assertEqual(status, '404', `status, attempt ${i}`);
    }
    fs.unlinkSync(file);
  });

  await check('a throwing handler gives 500, then the next request is served', async () => {
    const status = (await curl(['-o', '/dev/null', '-w', '%{http_code}', url('/throw')])).toString();
    assertEqual(status, '500', 'status');
    assertEqual((await curl([url('/hello')])).toString(), 'hello', 'next request');
  });

  await server.stop();

  fs.rmSync(dir, { recursive: true, force: true });
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
