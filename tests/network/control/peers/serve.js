'use strict';
// Shared by the control server's peer scripts: a temporary asset tree, `zentrova serve --port 0`
// on it, named checks with a time-out each (one line per check and a closing count), and curl.
const { spawn, execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, finish, assert, assertEqual } = require('../../../support/peer_checks');
const { endAtExit } = require('../../../support/peer_processes');

const HOST = process.env.ZENTROVA_HOST;
if (!HOST) {
  console.error('ZENTROVA_HOST is not set');
  process.exit(2);
}

// A failed check may leave its server running: stopped, so that it removes its temporary
// directory, before the asset tree goes.
const all = [];
process.on('exit', () => endAtExit(all.map((server) => server.proc)));

// A fresh asset tree: <root>/system, <root>/user, <root>/output, removed when the script ends.
function makeAssetTree() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zentrova-serve-'));
  for (const alias of ['system', 'user', 'output']) fs.mkdirSync(path.join(root, alias));
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

class Serve {
  // Resolves once the server printed where it listens.
  static start(assets, extraArgs = [], env = {}) {
    return new Promise((resolve, reject) => {
      const server = new Serve(assets, extraArgs, env);
      const timer = setTimeout(() => reject(new Error('zentrova serve printed no address')), 30000);
      server.listening.then((port) => {
        clearTimeout(timer);
        server.port = port;
        resolve(server);
      }, reject);
    });
  }

  constructor(assets, extraArgs, env) {
    all.push(this);
    this.stderr = '';
    this.proc = spawn(HOST, ['serve', '--port', '0', '--assets', assets, ...extraArgs], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    });
    this.proc.stderr.on('data', (d) => { this.stderr += d.toString(); });
    this.listening = new Promise((resolve, reject) => {
      let out = '';
      this.proc.stdout.on('data', (d) => {
        out += d.toString();
        const m = out.match(/^listening on ws:\/\/127\.0\.0\.1:(\d+)$/m);
        if (m) resolve(Number(m[1]));
      });
      this.proc.on('exit', (code) => reject(new Error(`zentrova serve ended early (${code}): ${this.stderr}`)));
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }

  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }

  async stop(signal = 'SIGTERM') {
    this.proc.kill(signal);
    const { code, signal: by } = await this.exited;
    if (code !== 0) throw new Error(`zentrova serve ended with code ${code} signal ${by}: ${this.stderr}`);
  }
}

function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024, ...options }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(' ')} failed: ${error.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// curl with its status line and headers parsed: { status, headers (lower-case names), body }.
async function curl(args) {
  // -I prints the head itself; otherwise -D - puts it before the body.
  const out = await run('curl', ['-sS', '--max-time', '120', ...(args.includes('-I') ? [] : ['-D', '-']), ...args]);
  let at = 0;
  let head;
  // Interim answers (100 Continue) come first: the last head counts.
  for (;;) {
    const end = out.indexOf('\r\n\r\n', at);
    if (end < 0) throw new Error(`no response head in ${out.length} bytes`);
    head = out.subarray(at, end).toString();
    at = end + 4;
    if (!/^HTTP\/1\.1 1\d\d/.test(head)) break;
  }
  const lines = head.split('\r\n');
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(lines[0].split(' ')[1]), headers, body: out.subarray(at) };
}

async function sha1(file) {
  return (await run('sha1sum', [file])).toString().split(' ')[0];
}

// A file of `size` bytes of a fixed pattern, written in 1 MiB blocks.
function writePattern(file, size) {
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; ++i) block[i] = (i * 131 + 7) & 0xff;
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < size;) {
    const n = Math.min(block.length, size - written);
    fs.writeSync(fd, block, 0, n);
    written += n;
  }
  fs.closeSync(fd);
}

module.exports = { Serve, makeAssetTree, check, finish, assert, assertEqual, run, curl, sha1, writePattern };
