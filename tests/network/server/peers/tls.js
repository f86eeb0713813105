'use strict';
// The server with TLS, under a certificate chain made here by `openssl req`: the "ws" client over
// wss, openssl s_client at TLS 1.2 and 1.3, curl over https, and plain HTTP on the TLS port.
const { execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');
const { TestServer, RawClient, check, finish, assert, assertEqual } = require('./harness');

function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(program, args, { encoding: 'utf8', timeout: 60000, ...options }, (error, stdout, stderr) => {
      if (error && !options.allowFailure) reject(new Error(`${program} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve({ stdout, stderr, code: error ? error.code : 0 });
    });
    child.stdin.end();
  });
}

async function makeCertificates(dir) {
  const p = (name) => path.join(dir, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', p('ca.key'), '-out', p('ca.crt'), '-days', '2',
    '-subj', '/CN=Zentrova Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  await run('openssl', ['req', ...ec, '-keyout', p('server.key'), '-out', p('server.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(p('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' +
    'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
  await run('openssl', ['x509', '-req', '-in', p('server.csr'), '-CA', p('ca.crt'), '-CAkey', p('ca.key'),
    '-CAcreateserial', '-out', p('server.crt'), '-days', '2', '-extfile', p('server.ext')]);
  return { ca: p('ca.crt'), cert: p('server.crt'), key: p('server.key') };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zentrova-tls-'));
  const files = await makeCertificates(dir);
  const server = await TestServer.start(['--tls', files.cert, files.key]);
  const ca = fs.readFileSync(files.ca);

  await check('the "ws" client echoes over wss, verifying the chain against the CA', async () => {
    const ws = new WebSocket(`wss://127.0.0.1:${server.port}/echo`, { ca, perMessageDeflate: false });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const payload = Buffer.alloc(65536);
    for (let i = 0; i < payload.length; ++i) payload[i] = (i * 13) & 0xff;
    for (const message of ['over tls', payload]) {
      const echo = new Promise((resolve) => ws.once('message', resolve));
      ws.send(message);
      const got = await echo;
      assert(Buffer.compare(Buffer.from(got), Buffer.from(message)) === 0, 'echo');
    }
    const closed = new Promise((resolve) => ws.once('close', resolve));
    ws.close(1000);
    assertEqual(await closed, 1000, 'close code');
  });

  for (const version of ['1_2', '1_3']) {
    await check(`openssl s_client -tls${version} connects and verifies`, async () => {
      const { stdout, stderr } = await run('openssl', ['s_client', '-connect', `127.0.0.1:${server.port}`,
        `-tls${version}`, '-CAfile', files.ca, '-verify_return_error', '-brief'], { allowFailure: true });
      const text = stdout + stderr;
      assert(text.includes(`Protocol version: TLSv${version.replace('_', '.')}`), `s_client said: ${text}`);
      assert(text.includes('Verification: OK'), `verification: ${text}`);
    });
  }

  await check('curl over https gets the route answer', async () => {
    const { stdout } = await run('curl', ['-sS', '--max-time', '30', '--cacert', files.ca,
      `https://127.0.0.1:${server.port}/hello`]);
    assertEqual(stdout, 'hello', 'body');
  });

  await check('plain HTTP on the TLS port fails with "SSL handshake failed"', async () => {
    const from = server.lines.length;
    const c = await RawClient.connect(server.port);
    c.socket.write('GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
    await c.untilEnded();
    assert(!c.received.toString('latin1').includes('hello'), 'no route answer in clear');
    await server.waitFor(/^ERROR \d+ SSL handshake failed$/, 10000, from);
  });

  await server.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
