// The web page in headless Chromium, against the native command:
//   node tests/web/page-test.mjs WEB_DIR NATIVE_BUILD
// frames equal to the native headless shots, keys and taps, the text screen, the exit
// statuses, load and option errors, and a hidden tab that pauses the machine.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  canvasPixels, frames, launchBrowser, pageUrl, readPng, runNative, startServer, tempDir, waitEnded,
} from './support.mjs';

const [webDir, build] = process.argv.slice(2).map((p) => path.resolve(p));
if (!webDir || !build) {
  console.error('usage: page-test.mjs WEB_DIR NATIVE_BUILD');
  process.exit(2);
}

const quenz = (args) => runNative(build, args);
const server = await startServer(webDir);
const { browser, close } = await launchBrowser();
const scratch = tempDir();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function open(url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  page.problems = problems;
  return page;
}

// Waits until the machine has ended `count` frames.
async function waitFrames(page, count, timeout = 20000) {
  await page.waitForFunction((n) => window.quenzPage.frames >= n, { timeout, polling: 20 }, count);
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

for (const words of [[], ['/m'], ['/d']]) {
  test(`frame 250 ${words.join(' ') || 'without words'} equals the native shot`, async () => {
    const shot = path.join(scratch, 'shot.png');
    const native = quenz(['--frames', '251', '--shot', `250:${shot}`, ...words]);
    const page = await open(pageUrl(server, ['--frames', '251', ...words]));
    const ended = await waitEnded(page);
    assert.equal(ended.status, native.status);
    assert.equal(ended.status, 124);
    assert.match(ended.notice, /quenz: stopped after 251 frames/);
    const want = readPng(shot);
    const got = await canvasPixels(page);
    assert.deepEqual([got.width, got.height], [want.width, want.height]);
    const differ = got.rgb.findIndex((v, i) => v !== want.rgb[i]);
    assert.ok(differ < 0, `first differing byte at ${differ} (pixel ${Math.floor(differ / 3)})`);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

// A typed key and a tap both end the frame loop; the credits stay, and their text is
// the native program's, in colour.
const nativeText = () => quenz(['--key', '100']);
for (const [how, act, query] of [
  ['a typed space', (page) => page.keyboard.press('Space'), ''],
  ['a tap', (page) => page.tap('#screen'), 'nopace'],
]) {
  test(`${how} ends the frame loop and the credits stay, as text too`, async () => {
    const page = await open(pageUrl(server, [], query));
    await waitFrames(page, 100);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    await act(page);
    const ended = await waitEnded(page);
    const native = nativeText();
    assert.equal(ended.status, 0);
    assert.equal(native.status, 0);
    const got = await canvasPixels(page);
    assert.deepEqual([got.width, got.height], [720, 400]);
    assert.equal(ended.text, native.out);
    const coloured = await page.evaluate(() =>
      [...document.querySelectorAll('#text span')].filter((s) => s.style.color && s.style.backgroundColor).length);
    assert.ok(coloured > 10, `${coloured} coloured runs`);
    assert.match(ended.notice, /The presentation has ended/);
    await page.close();
  });
}

test('an old processor: the program\'s message and status, as natively', async () => {
  const native = quenz(['--cpu', '80286']);
  const page = await open(pageUrl(server, ['--cpu', '80286']));
  const ended = await waitEnded(page);
  assert.equal(native.status, 130);
  assert.equal(ended.status, 130);
  assert.equal(ended.text, native.out);
  assert.match(ended.text, /Error: 386\+ CPU required/);
  await page.close();
});

// Each gets one error line on the page and status 2.
for (const [what, words, prefix, line] of [
  ['an unknown option', ['--bogus'], '', 'native'],
  ['a value the parser refuses', ['--frames', '0'], '', 'native'],
  ['a shot', ['--shot', '250:x.png'], '', /^quenz: --shot is not available in the web page/],
  ['a shot without its file', ['--shot', '5'], '', /^quenz: --shot is not available in the web page/],
  ['a headless run', ['--headless'], '', /^quenz: --headless is not available in the web page/],
  ['a data directory', ['--dir', '/'], '', /^quenz: --dir is not available in the web page/],
  ['a missing quenz.dat', [], 'missing-quenz.dat/', /^quenz\.dat failed to load: HTTP 404/],
  ['a missing module', [], 'missing-quenz.wasm/', /^quenz\.wasm failed to load: HTTP 404/],
  ['a missing script', [], 'missing-quenz.js/', /^quenz\.js failed to load: HTTP 404/],
]) {
  test(`${what} is reported on the page`, async () => {
    const page = await open(pageUrl(server, words, '', prefix));
    const ended = await waitEnded(page);
    assert.equal(ended.status, 2);
    const error = await page.evaluate(() => [...document.querySelectorAll('#notice .error')].map((p) => p.textContent));
    assert.equal(error.length, 1, `error lines: ${JSON.stringify(error)}`);
    if (line === 'native') {
      const native = quenz(words);
      assert.equal(native.status, 2);
      assert.equal(error[0], native.err.trimEnd());
    } else {
      assert.match(error[0], line);
    }
    await page.close();
  });
}

test('the machine follows the browser\'s clock; a hidden tab pauses it without a burst after', async () => {
  const page = await open(pageUrl(server));
  await waitFrames(page, 35);
  const f0 = await frames(page);
  await sleep(1000);
  const f1 = await frames(page);
  assert.ok(f1 - f0 >= 50 && f1 - f0 <= 85, `${f1 - f0} frames in a second`);

  const other = await browser.newPage();
  await other.bringToFront();
  assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
  const f2 = await frames(page);
  await sleep(1000);
  const f3 = await frames(page);
  assert.ok(f3 - f2 <= 2, `${f3 - f2} frames while hidden`);

  await page.bringToFront();
  assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
  await sleep(500);
  const f4 = await frames(page);
  // 35 frames at 70 Hz; a catch-up burst would add 70 for the second hidden.
  assert.ok(f4 - f3 >= 15 && f4 - f3 <= 50, `${f4 - f3} frames in the half second after`);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  await other.close();
  await page.close();
});

let failed = 0;
const started = Date.now();
for (const { name, fn } of tests) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    ++failed;
    console.log(`not ok - ${name}\n  ${String(e.stack ?? e).split('\n').join('\n  ')}`);
  }
}
await close();
await server.close();
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`${tests.length - failed}/${tests.length} web page tests passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failed ? 1 : 0);
