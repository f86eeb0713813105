'use strict';
// The check runner of the node peer scripts: named checks with a time-out each, one line per check
// ("ok   name" or "FAIL name: stack") and a closing count whose exit status ctest reads.

const results = { passed: 0, failed: 0 };

async function check(name, fn, timeoutMs = 60000) {
  let timer;
  try {
    await Promise.race([
      fn(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`check timed out after ${timeoutMs} ms`)), timeoutMs);
      }),
    ]);
    results.passed++;
    console.log(`ok   ${name}`);
  } catch (e) {
    results.failed++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  } finally {
    clearTimeout(timer);
  }
}

function finish() {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
}

function assert(condition, message) {
  if (!condition) throw new Error(message || 'assertion failed');
}

function assertEqual(actual, expected, message) {
  if (actual !== expected) throw new Error(`${message || 'values differ'}: got ${actual}, expected ${expected}`);
}

module.exports = { check, finish, assert, assertEqual };
