'use strict';
// Shared by the peer scripts: starts the test server, follows its event lines, and runs named
// checks with a time-out each, printing one line per check and a closing count.
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const { check, finish, assert, assertEqual } = require('../../../support/peer_checks');
const { endAtExit } = require('../../../support/peer_processes');

const SERVER = process.env.ZENTROVA_TEST_SERVER;
if (!SERVER) {
  console.error('ZENTROVA_TEST_SERVER is not set');
  process.exit(2);
}

class TestServer {
  // options.nofile: the descriptor limit the server runs under.
  static start(args = [], options = {}) {
    return new Promise((resolve, reject) => {
      const server = new TestServer(args, options);
      const timer = setTimeout(() => reject(new Error('test server printed no port')), 20000);
      server.waitFor(/^PORT (\d+)$/).then((m) => {
        clearTimeout(timer);
        server.port = Number(m[1]);
        resolve(server);
      }, reject);
    });
  }

  constructor(args, options = {}) {
    TestServer.all.push(this);
    this.lines = [];
    this.waiters = [];
    this.proc = options.nofile
      ? spawn('sh', ['-c', `ulimit -n ${Number(options.nofile)} && exec "$0" "$@"`, SERVER, ...args],
        { stdio: ['ignore', 'pipe', 'inherit'] })
      : spawn(SERVER, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let pending = '';
    this.proc.stdout.on('data', (data) => {
      pending += data.toString();
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !w.check());
      }
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // Resolves with the match of the first line (seen or to come) matching the pattern.
  waitFor(pattern, timeoutMs = 10000, from = 0) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          for (let i = from; i < this.lines.length; ++i) {
            const m = this.lines[i].match(pattern);
            if (m) {
              clearTimeout(waiter.timer);
              resolve(m);
              return true;
            }
          }
          return false;
        },
      };
      if (waiter.check()) return;
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  linesMatching(pattern) {
    return this.lines.filter((l) => pattern.test(l));
  }

  // CPU time the server process has used so far, in seconds (user and system).
  cpuSeconds() {
    const stat = fs.readFileSync(`/proc/${this.proc.pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks
  }

  // Resident memory of the server process, in bytes.
  residentBytes() {
    const status = fs.readFileSync(`/proc/${this.proc.pid}/status`, 'latin1');
    return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
  }

  async stop() {
    this.proc.kill('SIGTERM');
    const { code, signal } = await this.exited;
    if (code !== 0) throw new Error(`test server ended with code ${code} signal ${signal}`);
  }
}

TestServer.all = [];
// A failed check may leave its server running: never outlive the script.
process.on('exit', () => endAtExit(TestServer.all.map((server) => server.proc)));

// A raw TCP connection that collects every byte the server sends.
class RawClient {
  // localAddress: the address to connect from (any of 127.0.0.0/8 on loopback).
  static connect(port, host = '127.0.0.1', localAddress = undefined) {
    return new Promise((resolve, reject) => {
      const client = new RawClient();
      client.socket = net.connect({ port, host, localAddress }, () => resolve(client));
      client.socket.on('error', reject);
      client.received = Buffer.alloc(0);
      client.ended = false;
      client.waiters = [];
      client.socket.on('data', (d) => {
        client.received = Buffer.concat([client.received, d]);
        client.notify();
      });
      client.socket.on('close', () => {
        client.ended = true;
        client.notify();
      });
      client.socket.on('error', () => {});
    });
  }

  notify() {
    this.waiters = this.waiters.filter((w) => !w());
  }

  write(bytes) {
    return new Promise((resolve) => this.socket.write(bytes, resolve));
  }

  // Sends the bytes one write per byte, letting each reach the server on its own.
  async writeBytewise(bytes) {
    for (const b of bytes) {
      await this.write(Buffer.from([b]));
      await new Promise((r) => setImmediate(r));
    }
  }

  // Resolves once predicate(received, ended) holds.
  until(predicate, timeoutMs = 10000, what = 'condition') {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (predicate(this.received, this.ended)) {
          clearTimeout(timer);
          resolve(this.received);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out waiting for ${what}; got ${this.received.length} bytes, ended=${this.ended}`));
      }, timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }

  untilEnded(timeoutMs = 10000) {
    return this.until((_, ended) => ended, timeoutMs, 'the server to close the connection');
  }

  // Takes bytes off the front of what was received.
  take(n) {
    const out = this.received.subarray(0, n);
    this.received = this.received.subarray(n);
    return out;
  }

  destroy() {
    this.socket.destroy();
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { TestServer, RawClient, check, finish, assert, assertEqual, sleep };
