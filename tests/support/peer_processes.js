'use strict';
// The end of the processes a peer script started and leaves running when it exits (a failed check,
// a thrown error): each is asked to stop with SIGTERM, so that it removes its temporary files, and
// killed only when it has not ended within a bounded wait. It runs from an 'exit' handler, where
// nothing asynchronous happens any more: the wait blocks and polls.
const fs = require('fs');

// Whether the child has ended: node saw it end, or it is gone or a zombie. Node reaps children from
// its event loop, which no longer turns at exit, so an ended child stays a zombie here (and its
// process id is not reused meanwhile).
function ended(child) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return true;
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${child.pid}/stat`, 'latin1');
  } catch {
    return true;
  }
  const state = stat.charAt(stat.lastIndexOf(')') + 2);
  return state === 'Z' || state === 'X';
}

function endAtExit(children, seconds = 10) {
  const running = children.filter((child) => !ended(child));
  for (const child of running) child.kill('SIGTERM');
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const deadline = Date.now() + seconds * 1000;
  while (running.some((child) => !ended(child)) && Date.now() < deadline) Atomics.wait(pause, 0, 0, 10);
  for (const child of running) if (!ended(child)) child.kill('SIGKILL');
}

module.exports = { endAtExit };
