// The web page in headless Chromium, against the native command:
//   node tests/web/page-test.mjs WEB_DIR NATIVE_BUILD
// frames equal to the native headless shots, keys and taps, the text screen, the exit
// statuses, load and option errors, and a hidden tab that pauses the machine.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
// QUENZ_WEB_MODULE=asyncify: every page as a browser without JSPI runs it, with the
// module Asyncify switches.
const withoutJspi = process.env.QUENZ_WEB_MODULE === 'asyncify';
const moduleName = withoutJspi ? 'quenz' : 'quenz-jspi';
async function newPage() {
  const page = await browser.newPage();
  if (withoutJspi) await page.evaluateOnNewDocument(() => { delete WebAssembly.Suspending; delete WebAssembly.promising; });
  return page;
}
const scratch = tempDir();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function open(url) {
  const page = await newPage();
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
  ['a missing module', [], `missing-${moduleName}.wasm/`, new RegExp(`^${moduleName}\\.wasm failed to load: HTTP 404`)],
  ['a missing script', [], `missing-${moduleName}.js/`, new RegExp(`^${moduleName}\\.js failed to load: HTTP 404`)],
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

  const other = await newPage();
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

// Words split at any white space; long words on the heap, too long ones refused.
test('?args=: white space splits words, 60000 characters run, a million are refused with a line', async () => {
  // A "+" is a space in a query string, and keeps a million characters within what a
  // browser takes as an address.
  const url = (text) => `${server.url}index.html?args=${encodeURIComponent(text).replaceAll('%20', '+')}`;
  for (const [what, text, status, line] of [
    ['tab and line break', '--frames\t5\n/m', 124, /quenz: stopped after 5 frames/],
    ['60000 characters', `--frames 5 ${'/m '.repeat(20000)}`, 124, /quenz: stopped after 5 frames/],
    ['a million characters', 'x '.repeat(500000), 2, /^quenz: the words of \?args= are 1000000 characters long; the page takes at most 65536$/m],
    ['a quote left open', "--frames 5 'a b", 2, /^quenz: \?args=: a single quote is not closed$/m],
  ]) {
    const page = await open(url(text));
    const ended = await waitEnded(page, 60000);
    assert.equal(ended.status, status, what);
    assert.match(ended.notice, line, what);
    assert.deepEqual(page.problems, [], what);
    await page.close();
  }
});

// Full screen as a test can see it: requests counted, none made.
const countFullscreen = () => {
  window.fullscreenRequests = 0;
  Element.prototype.requestFullscreen = function () {
    ++window.fullscreenRequests;
    return Promise.resolve();
  };
};
const keysQueued = (page) => page.evaluate(() => window.quenzPage.keysQueued);
const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

test('keyboard alone: Shift+Tab reaches the controls, whose keys stay theirs; Esc gives the keys back', async () => {
  const page = await newPage();
  await page.evaluateOnNewDocument(countFullscreen);
  await page.goto(pageUrl(server));
  await waitFrames(page, 30);
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  assert.equal(await activeId(page), 'fullscreen');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.fullscreenRequests), 2);
  await page.keyboard.press('Tab');
  assert.equal(await keysQueued(page), 0, 'Enter, Space and Tab on the button reached the machine');
  await page.focus('#fullscreen');
  await page.keyboard.press('Escape');
  assert.equal(await activeId(page), '');
  assert.equal(await keysQueued(page), 0);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  await page.keyboard.press('Enter');
  const ended = await waitEnded(page);
  assert.equal(ended.status, 0);
  assert.equal(await keysQueued(page), 1);
  await page.close();
});

test('a click is a space at once; a double-click toggles full screen and sends no second key', async () => {
  const page = await newPage();
  await page.evaluateOnNewDocument(countFullscreen);
  await page.goto(pageUrl(server));
  await waitFrames(page, 10);
  // Each event and the count read in one turn of the page: nothing may wait for a timer.
  const after = (type, detail) => page.evaluate((t, d) => {
    document.getElementById('screen').dispatchEvent(new MouseEvent(t, { bubbles: true, detail: d }));
    return [window.quenzPage.keysQueued, window.fullscreenRequests];
  }, type, detail);
  assert.deepEqual(await after('click', 1), [1, 0]);
  assert.deepEqual(await after('click', 2), [1, 0]);
  assert.deepEqual(await after('dblclick', 2), [1, 1]);
  // A mouse click on a control leaves it: the next key is the machine's.
  await page.click('#fullscreen');
  assert.equal(await page.evaluate(() => window.fullscreenRequests), 2);
  assert.equal(await activeId(page), '');
  await page.close();
});

test('the full-screen button: a finger\'s size and shown on a touch screen, hidden without full screen', async () => {
  for (const [what, supported] of [['a phone', true], ['no full screen', false]]) {
    const page = await newPage();
    await page.setViewport({ width: 375, height: 667, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    if (!supported) {
      await page.evaluateOnNewDocument(() => {
        Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });
      });
    }
    await page.goto(pageUrl(server));
    await waitFrames(page, 5);
    const button = await page.evaluate(() => {
      const b = document.getElementById('fullscreen');
      const r = b.getBoundingClientRect();
      return { shown: b.checkVisibility({ opacityProperty: true }), opacity: Number(getComputedStyle(b).opacity), r: r.toJSON() };
    });
    if (supported) {
      assert.ok(button.shown, what);
      assert.equal(button.opacity, 1, what);
      assert.ok(button.r.width >= 44 && button.r.height >= 44, `${what}: ${JSON.stringify(button.r)}`);
      assert.ok(button.r.right <= 375 && button.r.bottom <= 667, `${what}: off the screen ${JSON.stringify(button.r)}`);
    } else {
      assert.ok(!button.shown, what);
    }
    await page.close();
  }
});

test('loading: a line with the progress, every file fetched once (the preloads used), then the first frame', async () => {
  const page = await newPage();
  const before = server.requests.length;
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  // About 400 KB/s: the downloads take a second or so.
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 20, downloadThroughput: 400 * 1024, uploadThroughput: -1 });
  await page.setCacheEnabled(false);
  await page.goto(pageUrl(server), { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => /^Loading quenz… [1-9]\d? % of \d+ KB$/.test(document.getElementById('loading').textContent),
    { timeout: 20000, polling: 20 });
  assert.equal(await page.evaluate(() => document.getElementById('loading').checkVisibility()), true);
  await page.waitForFunction(() => window.quenzPage.firstFrameMs !== null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.getElementById('loading').checkVisibility()), false);
  const asked = server.requests.slice(before);
  for (const name of ['/index.html', '/page.js', '/page.css', `/${moduleName}.js`, `/${moduleName}.wasm`, '/quenz.dat'])
    assert.equal(asked.filter((p) => p === name).length, 1, `${name} in ${JSON.stringify(asked)}`);
  // The other module is not fetched.
  const other = withoutJspi ? 'quenz-jspi' : 'quenz';
  assert.deepEqual(asked.filter((p) => p === `/${other}.js` || p === `/${other}.wasm`), [], JSON.stringify(asked));
  await page.close();
});

test('a page opened as a file says it needs a web server', async () => {
  const page = await open(`file://${path.join(webDir, 'index.html')}`);
  const ended = await waitEnded(page);
  assert.equal(ended.status, 2);
  assert.match(ended.notice, /^quenz needs a web server/);
  await page.close();
});

test('a browser without WebAssembly, or without the features quenz.wasm is built with, is told so', async () => {
  for (const [what, lack, message] of [
    ['no WebAssembly', () => { delete window.WebAssembly; }, /^This browser has no WebAssembly/],
    // A browser that has them validates the probe: refusing it stands for one that has not.
    ['no vector instructions', () => { WebAssembly.validate = () => false; }, /^This browser's WebAssembly lacks vector instructions or bulk memory.*Safari 16\.4/],
  ]) {
    const page = await newPage();
    await page.evaluateOnNewDocument(lack);
    await page.goto(pageUrl(server));
    const ended = await waitEnded(page);
    assert.equal(ended.status, 2, what);
    assert.match(ended.notice, message, what);
    assert.equal(await page.evaluate(() => typeof QuenzModule), 'undefined', what);
    await page.close();
  }
});

test('without JavaScript the message shows on the screen, not under the black', async () => {
  const page = await newPage();
  await page.setJavaScriptEnabled(false);
  await page.goto(pageUrl(server));
  const seen = await page.evaluate(() => {
    const p = document.querySelector('.needs-script');
    if (!p) return 'no message';
    const r = p.getBoundingClientRect();
    if (r.top < 0 || r.bottom > innerHeight || r.width === 0) return `at ${JSON.stringify(r)}`;
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === p ? 'seen' : 'covered';
  });
  assert.equal(seen, 'seen');
  await page.close();
});

test('a status that is not 0 is said in the first screen, with the program\'s line', async () => {
  const native = quenz(['--heap', '1']);
  assert.equal(native.status, 203);
  const page = await open(pageUrl(server, ['--heap', '1']));
  const ended = await waitEnded(page);
  assert.equal(ended.status, 203);
  const first = await page.evaluate(() => {
    const p = document.querySelector('#notice p');
    return { text: p.textContent, bottom: p.getBoundingClientRect().bottom, fold: innerHeight };
  });
  assert.equal(first.text, `quenz ended with status 203: ${native.out.trim().split('\n').pop().trim()}`);
  assert.match(first.text, /Runtime error 203/);
  assert.ok(first.bottom <= first.fold, `below the fold: ${first.bottom} > ${first.fold}`);
  assert.doesNotMatch(ended.notice, /The presentation has ended/);
  await page.close();
});

// The credits' text at each width: no sideways scrolling, the picture the same size
// before and after the end, the rows tiling exactly with every letter inside its own
// row, and block letters whole where two rows of blocks meet (pixels of a screenshot).
test('the layout stays still and the text screen whole at every width', async () => {
  const native = quenz(['--frames', '60', '--key', '20']);
  for (const [width, height] of [[320, 480], [375, 667], [768, 1024], [1280, 800]]) {
    const page = await newPage();
    await page.setViewport({ width, height, isMobile: width < 768, hasTouch: width < 768 });
    await page.goto(pageUrl(server, ['--frames', '60', '--key', '20']));
    await waitFrames(page, 5);
    const canvasRect = () => page.evaluate(() => document.getElementById('screen').getBoundingClientRect().toJSON());
    const running = await canvasRect();
    const ended = await waitEnded(page);
    assert.equal(ended.text, native.out);
    assert.deepEqual(await canvasRect(), running, `${width}: the picture moved or changed size`);
    const layout = await page.evaluate(() => {
      const text = document.getElementById('text');
      const style = getComputedStyle(text);
      const pitch = parseFloat(style.lineHeight);
      const measure = document.createElement('canvas').getContext('2d');
      measure.font = `${style.fontSize} ${style.fontFamily}`;
      const letters = measure.measureText('gjpqy,;ÄÅÉÖÜ');
      const probe = document.createElement('span');
      probe.textContent = 'M';
      text.append(probe);
      const content = probe.getBoundingClientRect().height;
      probe.remove();
      const spanRects = [...text.querySelectorAll('span')].flatMap((s) => [...s.getClientRects()]);
      const top = text.getBoundingClientRect().top;
      // Each span inside one row: its background covers no other row's letters.
      const offRow = spanRects.filter((r) => Math.floor((r.top - top + 0.01) / pitch) !== Math.floor((r.bottom - top - 0.01) / pitch)).length;
      return {
        scroll: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        textRight: text.getBoundingClientRect().right,
        client: document.documentElement.clientWidth,
        pitch, offRow,
        baseline: (pitch - content) / 2 + letters.fontBoundingBoxAscent,
        inkTop: letters.actualBoundingBoxAscent,
        inkBottom: letters.actualBoundingBoxDescent,
      };
    });
    assert.equal(layout.scroll, 0, `${width}: sideways scrolling`);
    assert.ok(layout.textRight <= layout.client, `${width}: the text goes past the right edge`);
    assert.equal(layout.offRow, 0, `${width}: spans reaching into another row`);
    assert.ok(layout.baseline + layout.inkBottom <= layout.pitch + 0.01, `${width}: descenders below the row ${JSON.stringify(layout)}`);
    assert.ok(layout.inkTop <= layout.baseline + 0.01, `${width}: letters above the row ${JSON.stringify(layout)}`);

    // Where full blocks of two rows meet: a column through both, all one colour.
    const join = await page.evaluate(() => {
      const rects = [...document.querySelectorAll('#text .block')]
        .filter((b) => b.textContent[0] === '\u2588').flatMap((b) => [...b.getClientRects()]);
      for (const a of rects) {
        for (const b of rects) {
          const left = Math.max(a.left, b.left);
          const right = Math.min(a.right, b.right);
          if (Math.abs(b.top - a.bottom) > 0.01 || right - left < 4) continue;
          return { x: Math.round((left + right) / 2 + scrollX), y: Math.round(a.top + scrollY + 2), height: Math.round(b.bottom - a.top - 4) };
        }
      }
      return null;
    });
    assert.ok(join, `${width}: no rows of blocks meet`);
    const file = path.join(scratch, 'join.png');
    await page.screenshot({ path: file, captureBeyondViewport: true, clip: { x: join.x, y: join.y, width: 1, height: join.height, scale: 1 } });
    const column = readPng(file);
    const colours = new Set();
    for (let i = 0; i < column.rgb.length; i += 3) colours.add(column.rgb.readUIntBE(i, 3));
    assert.equal(colours.size, 1, `${width}: a seam where blocks meet: ${[...colours].map((c) => c.toString(16))}`);
    await page.close();
  }
});

// The inspector by keyboard alone: Alt+I and the focused button toggle it, no key of
// theirs reaches the machine, its reading agrees with what the program does at a frame
// of the balls and of the raster fade, and frames with it open are the native ones.
test('the inspector by keyboard alone: its views, and frames as without it', async () => {
  const shot = path.join(scratch, 'inspected.png');
  const native = quenz(['--frames', '320', '--key', '200', '--shot', `300:${shot}`]);
  const page = await open(pageUrl(server, ['--frames', '320', '--key', '200']));
  await waitFrames(page, 10);
  const pressed = () => page.evaluate(() => ({
    pressed: document.getElementById('inspect').getAttribute('aria-pressed'),
    hidden: document.getElementById('inspector').hidden,
  }));
  assert.deepEqual(await pressed(), { pressed: 'false', hidden: true });
  await page.keyboard.down('Alt');
  await page.keyboard.press('KeyI');
  await page.keyboard.up('Alt');
  assert.deepEqual(await pressed(), { pressed: 'true', hidden: false });

  // A frame of the balls: the flip latched on the retrace's first line for the page
  // drawn in this frame, the timer re-armed there, one box per ball.
  await page.waitForFunction(() => (window.quenzPage.inspection?.frame ?? 0) >= 100, { timeout: 20000, polling: 20 });
  const balls = await page.evaluate(() => window.quenzPage.inspection);
  assert.equal(balls.text, false);
  assert.equal(balls.startLatched.length, 1);
  assert.equal(balls.startLatched[0][0], balls.retraceStart);
  assert.equal(balls.startLatched[0][2], balls.drawnPage);
  assert.notEqual(balls.drawnPage, balls.shownPage);
  assert.equal(balls.timerRearmed[0][0], balls.retraceStart);
  assert.equal(balls.balls.length, 3);
  assert.equal(balls.dac.length, 768);

  // The button, focused and worked with the keyboard, turns it off and on again;
  // the machine gets neither Enter nor Space (a key would end the frame loop).
  await page.focus('#inspect');
  await page.keyboard.press('Enter');
  assert.deepEqual(await pressed(), { pressed: 'false', hidden: true });
  await page.keyboard.press('Space');
  assert.deepEqual(await pressed(), { pressed: 'true', hidden: false });
  await waitFrames(page, 190);
  assert.equal((await page.evaluate(() => window.quenzPage.inspection)).text, false);

  // The raster fade: the strip of 400 scanlines is a gradient of the text colour.
  await page.waitForFunction(() => window.quenzPage.inspection?.text && window.quenzPage.inspection.frame >= 260,
    { timeout: 20000, polling: 20 });
  const fade = await page.evaluate(() => window.quenzPage.inspection);
  assert.equal(fade.strip.length, 400);
  assert.ok(new Set(fade.strip).size > 20, `${new Set(fade.strip).size} levels`);
  assert.equal(fade.textDacIndex, 7);

  const ended = await waitEnded(page);
  assert.equal(ended.status, native.status);
  assert.equal(ended.status, 124);
  assert.deepEqual(page.problems, []);
  await page.close();
  // The native shot of frame 300 and the page's own at the same frame agree.
  const again = await open(pageUrl(server, ['--frames', '301', '--key', '200']));
  await waitFrames(again, 5);
  await again.keyboard.down('Alt');
  await again.keyboard.press('KeyI');
  await again.keyboard.up('Alt');
  await waitEnded(again);
  const want = readPng(shot);
  const got = await canvasPixels(again);
  assert.deepEqual([got.width, got.height], [want.width, want.height]);
  const differ = got.rgb.findIndex((v, i) => v !== want.rgb[i]);
  assert.ok(differ < 0, `first differing byte at ${differ}`);
  await again.close();
});

// The page on show as the inspector draws it is the screen: opened paused at a frame of
// the fade in and of the balls, switched on there, its picture against the page's own
// canvas (itself the native frame, by the tests above) pixel for pixel; at the balls
// memory at the frame's end is not (the band is being restored).
test('the inspector\'s page on show is the screen, in the fade and during the balls', async () => {
  for (const frame of [40, 795]) {
    const page = await open(pageUrl(server, ['--paused', '--start', String(frame)]));
    await page.waitForFunction((n) => window.quenzPage.frames > n, { timeout: 20000, polling: 20 }, frame);
    await page.click('#inspect');
    await page.waitForFunction((n) => window.quenzPage.inspection?.frame === n, { timeout: 20000, polling: 20 }, frame);
    const f = await page.evaluate(() => window.quenzPage.inspection);
    assert.equal(f.scanned, true, `frame ${frame}`);
    const differ = await page.evaluate(() => {
      // Through a canvas of its own: the inspector's pictures are handed whole to theirs.
      const pixels = (c) => {
        const copy = document.createElement('canvas');
        copy.width = c.width;
        copy.height = c.height;
        const g = copy.getContext('2d');
        g.drawImage(c, 0, 0);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const screen = pixels(document.getElementById('screen'));
      const shown = pixels(document.querySelector('#inspector canvas[aria-label^="the page on screen"]'));
      let n = 0;
      for (let i = 0; i < screen.length; i += 4)
        if (screen[i] !== shown[i] || screen[i + 1] !== shown[i + 1] || screen[i + 2] !== shown[i + 2]) ++n;
      return { n, size: screen.length / 4 };
    });
    assert.equal(differ.size, 320 * 200);
    assert.equal(differ.n, 0, `frame ${frame}: ${differ.n} pixels differ`);
    assert.deepEqual(page.problems, []);
    await page.close();
  }
});

// The write behind a pixel: hovered on a page, its words name the address, the byte, the
// last write and its source line; the same pixel in the planes picture reads the same;
// a ball's pixel names its ball; a click keeps the words under the pictures.
test('the write behind a pixel, in words on hover and kept by a click', async () => {
  const page = await open(pageUrl(server, ['--paused', '--start', '795']));
  await page.setViewport({ width: 1280, height: 800 });
  await page.waitForFunction(() => window.quenzPage.frames > 795, { timeout: 20000, polling: 20 });
  await page.click('#inspect');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 795, { timeout: 20000, polling: 20 });
  const f = await page.evaluate(() => window.quenzPage.inspection);
  const ball = f.balls[0];
  assert.ok(ball, 'a ball on the drawn page');
  const words = await page.evaluate(([x, y]) => {
    const canvases = document.querySelectorAll('#inspector .screens canvas');
    // The client point over canvas pixel (cx, cy): its middle, or a whole CSS pixel near
    // it, as a click's coordinates are.
    const point = (c, cx, cy, whole) => {
      const r = c.getBoundingClientRect();
      const s = r.width / c.width;
      const at = [r.x + (cx + 0.5) * s, r.y + (cy + 0.5) * s];
      return whole ? at.map(Math.round) : at;
    };
    const hover = (c, [clientX, clientY], click) => {
      const at = { clientX, clientY, bubbles: true };
      c.dispatchEvent(new PointerEvent('pointermove', at));
      if (click) c.dispatchEvent(new MouseEvent('click', at));
      return document.querySelector('#inspector .pixel').textContent;
    };
    // [page on screen, its planes, drawn page, its planes] as laid out in the panel.
    const [, , drawn, drawnPlanes] = canvases;
    const shown = hover(canvases[0], point(canvases[0], 10, 10, false), false);
    const where = point(drawn, x, y, true);
    const inPicture = hover(drawn, where, false);
    const [, px, py] = inPicture.match(/^pixel (\d+), (\d+)/).map(Number);
    const inPlanes = hover(drawnPlanes, point(drawnPlanes, (px % 4) * 80 + Math.floor(px / 4), py, false), false);
    const kept = document.querySelector('#inspector .pixel.kept');
    const keptRoomBefore = kept.getBoundingClientRect().height;  // none kept yet: no box
    hover(drawn, where, true);
    return { shown, inPicture, inPlanes, keptRoomBefore, kept: kept.hidden ? '' : kept.textContent };
  }, [Math.floor((ball[1] + ball[3]) / 2), Math.floor((ball[2] + ball[4]) / 2)]);
  assert.match(words.shown, /^pixel 10, 10 of page [0-9A-F]{4}h, on screen, as the beam read it\n/);
  assert.match(words.shown, /\nA000:[0-9A-F]{4}h plane 2: byte [0-9A-F]{2}h = DAC entry \d+: red \d+, green \d+, blue \d+ \(of 63\)\n/);
  assert.match(words.shown, /\nlast written in frame \d+, line \d+, dot \d+ \(\d+\.\d{3} ms into the frame\)\n  by program\/\S+\.cpp:\d+, /);
  assert.match(words.inPicture, /memory at the frame's end/);
  assert.equal(words.inPlanes, words.inPicture);
  // Whether the middle of its box is the ball itself or the picture around it.
  if (/ ball, shade level/.test(words.inPicture)) assert.match(words.inPicture, /the ball rasteriser's columns/);
  assert.equal(words.keptRoomBefore, 0);
  assert.ok(words.kept.startsWith('kept'), words.kept);
  assert.ok(words.kept.includes(words.inPicture.split('\n')[0]), words.kept);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// The event viewer in the credits' raster fade: the writes to DAC entry 7 stand in the
// horizontal blank of line after line (a column), and hovering one says so in words.
test('the event viewer: the raster fade\'s DAC writes as a column, in words on hover', async () => {
  const page = await open(pageUrl(server, ['--key', '100', '--start', '262', '--paused']));
  await page.setViewport({ width: 1280, height: 800 });
  await page.waitForFunction(() => window.quenzPage.frames > 262, { timeout: 20000, polling: 20 });
  await page.click('#inspect');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 262, { timeout: 20000, polling: 20 });
  const f = await page.evaluate(() => window.quenzPage.inspection);
  assert.equal(f.eventsFrame, 262);
  const entry7 = f.events.filter(([kind, , , , , , index]) => kind === 2 && index === 7);
  assert.ok(entry7.length > 50, `${entry7.length} writes to entry 7`);
  assert.ok(new Set(entry7.map(([, line]) => line)).size > 50, 'on many lines');
  assert.ok(entry7.every(([, line, dot]) => dot >= 640 || line >= f.displayLines), 'in the horizontal blank');
  const [, line, dot] = entry7[Math.floor(entry7.length / 2)];
  // The pointer over that write, as the browser reports a pointer's move.
  const about = await page.evaluate(([l, d]) => {
    const c = document.querySelector('#inspector canvas[aria-label^="every device event"]');
    const r = c.getBoundingClientRect();
    const s = r.width / c.width;
    c.dispatchEvent(new PointerEvent('pointermove', { clientX: r.x + (24 + d * 0.5) * s, clientY: r.y + (l + 0.5) * s, bubbles: true }));
    return [...document.querySelectorAll('#inspector .about')].pop().textContent;
  }, [line, dot]);
  assert.match(about, /^DAC entry 7 = red \d+, green \d+, blue \d+ \(of 63\); line \d+, dot \d+/);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// A break and a scanline step in the page: a break on DAC entry 7 in the credits' fade
// stops on the first write to it in the next frame, as that frame's own event log
// places it; a line step stops at the next line with the screen drawn up to the beam
// (the finished frame's rows) and the frame before, dimmed, below; ending the frame
// then shows exactly the native run's frame.
test('a break on a DAC write and a scanline step, then the frame as natively', async () => {
  const shots = [262, 263].map((n) => path.join(scratch, `stop-${n}.png`));
  quenz(['--key', '100', '--frames', '264', '--shot', `262:${shots[0]}`, '--shot', `263:${shots[1]}`]);
  const [before, after] = shots.map(readPng);
  const page = await open(pageUrl(server, ['--key', '100', '--start', '262', '--paused']));
  await page.setViewport({ width: 1280, height: 800 });
  await page.waitForFunction(() => window.quenzPage.frames > 262, { timeout: 20000, polling: 20 });
  await page.click('#inspect');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 262, { timeout: 20000, polling: 20 });
  await page.click('#inspector input[data-break="dac"]');
  await page.click('#go-on');
  await page.waitForFunction(() => window.quenzPage.inspection?.stop, { timeout: 20000, polling: 20 });
  const f = await page.evaluate(() => window.quenzPage.inspection);
  assert.equal(f.stop.frame, 263);
  assert.match(f.stop.words, /^stopped at DAC entry 7 = red \d+, green \d+, blue \d+ \(of 63\) \(line \d+, dot \d+: [\d.]+ ms into frame 263\)$/);
  assert.equal(f.eventsFrame, 263);
  const writes = f.events.filter(([kind, , , , , , index]) => kind === 2 && index === 7);
  assert.equal(writes.length, 1, 'the frame so far ends at the first write');
  assert.deepEqual([writes[0][1], writes[0][2]], [f.stop.line, f.stop.dot]);
  assert.match(await page.$eval('#state', (e) => e.textContent), /paused · stopped at DAC entry 7/);

  // The line step: the break off first, so only the line stops the run.
  await page.click('#inspector input[data-break="dac"]');
  const line = f.stop.line + 1;
  await page.click('#next-line');
  await page.waitForFunction((l) => window.quenzPage.inspection?.stop?.words.startsWith(`stopped at line ${l},`),
    { timeout: 20000, polling: 20 }, line);
  const stepped = await canvasPixels(page);
  assert.deepEqual([stepped.width, stepped.height], [720, 400]);
  let drawnDiffer = 0;
  let dimDiffer = 0;
  for (let i = 0; i < stepped.rgb.length; ++i) {
    const row = Math.floor(i / 3 / 720);
    if (row < line) drawnDiffer += stepped.rgb[i] !== after.rgb[i];
    else dimDiffer += stepped.rgb[i] !== before.rgb[i] >> 2;
  }
  assert.equal(drawnDiffer, 0, 'the rows the beam drew are the frame\'s');
  assert.equal(dimDiffer, 0, 'below the beam: the frame before, dimmed');

  // The frame's end, from there: the native frame 263.
  await page.click('#end-frame');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 263 && !window.quenzPage.inspection.stop,
    { timeout: 20000, polling: 20 });
  const ended = await canvasPixels(page);
  const differ = ended.rgb.findIndex((v, i) => v !== after.rgb[i]);
  assert.ok(differ < 0, `first differing byte at ${differ}`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// A write break in the page: a ball's pixel of the drawn page kept by a click, its box
// ticked, and the run goes on to the next store into that byte (the restore of the
// page, two frames on at most), which the stop names with the kept pixel's address;
// the panels then read the frame so far.
test('a break on a write to the kept pixel stops at the next store into its byte', async () => {
  const page = await open(pageUrl(server, ['--paused', '--start', '795']));
  await page.setViewport({ width: 1280, height: 800 });
  await page.waitForFunction(() => window.quenzPage.frames > 795, { timeout: 20000, polling: 20 });
  await page.click('#inspect');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 795, { timeout: 20000, polling: 20 });
  const box = '#inspector input[data-break="write"]';
  assert.ok(await page.$eval(box, (e) => e.disabled), 'no pixel kept: nothing to watch');
  const f = await page.evaluate(() => window.quenzPage.inspection);
  const ball = f.balls[0];
  const kept = await page.evaluate(([x, y]) => {
    const drawn = document.querySelectorAll('#inspector .screens canvas')[1];
    const r = drawn.getBoundingClientRect();
    const s = r.width / drawn.width;
    const at = { clientX: Math.round(r.x + (x + 0.5) * s), clientY: Math.round(r.y + (y + 0.5) * s), bubbles: true };
    drawn.dispatchEvent(new PointerEvent('pointermove', at));
    drawn.dispatchEvent(new MouseEvent('click', at));
    return document.querySelector('#inspector .pixel.kept').textContent;
  }, [Math.floor((ball[1] + ball[3]) / 2), Math.floor((ball[2] + ball[4]) / 2)]);
  const address = kept.match(/A000:[0-9A-F]{4}h plane \d/)[0];
  await page.waitForFunction((b) => !document.querySelector(b).disabled, { timeout: 20000, polling: 20 }, box);
  await page.click(box);
  await page.click('#go-on');
  await page.waitForFunction(() => window.quenzPage.inspection?.stop, { timeout: 20000, polling: 20 });
  const stop = await page.evaluate(() => window.quenzPage.inspection);
  assert.equal(stop.breaks.on, 256);
  assert.match(await page.$eval('#inspector .watched', (e) => e.textContent), new RegExp(`: ${address}$`));
  assert.ok(stop.stop.frame === 796 || stop.stop.frame === 797, `frame ${stop.stop.frame}`);
  assert.match(stop.stop.words, new RegExp(`^stopped at the write to ${address} \\(line \\d+, dot \\d+: [\\d.]+ ms into frame ${stop.stop.frame}\\), by `));
  assert.equal(stop.frame, stop.stop.frame, 'the panels read the frame so far');
  assert.match(await page.evaluate(() => [...document.querySelectorAll('#inspector h3')].map((h) => h.textContent).join('|')),
    new RegExp(`Beam, frame ${stop.stop.frame} so far, to line \\d+`));
  assert.deepEqual(page.problems, []);
  await page.close();
});

// The run's controls by keyboard alone: Alt+P pauses and the machine's frames stop,
// Alt+G and a number go back to a frame exactly as the native run shows it, Alt+B a
// frame before it, Alt+W puts the moment into the address, and the focused pause
// button goes on.
test('the run\'s controls by keyboard alone: pause, go to a frame, a frame back, the link', async () => {
  const shots = [249, 250].map((f) => path.join(scratch, `seek${f}.png`));
  quenz(['--frames', '600', '--shot', `249:${shots[0]}`, '--shot', `250:${shots[1]}`]);
  const page = await open(pageUrl(server, ['--frames', '600']));
  await waitFrames(page, 300);
  const alt = async (code) => {
    await page.keyboard.down('Alt');
    await page.keyboard.press(code);
    await page.keyboard.up('Alt');
  };
  await alt('KeyP');
  await page.waitForFunction(() => window.quenzPage.paused === true, { timeout: 5000, polling: 20 });
  const stopped = await frames(page);
  await sleep(300);
  assert.equal(await frames(page), stopped, 'frames went on while paused');
  const same = (want, got) => {
    assert.deepEqual([got.width, got.height], [want.width, want.height]);
    const differ = got.rgb.findIndex((v, i) => v !== want.rgb[i]);
    assert.ok(differ < 0, `first differing byte at ${differ}`);
  };
  await alt('KeyG');
  assert.equal(await activeId(page), 'frame');
  await page.keyboard.type('250');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.shown === 250, { timeout: 10000, polling: 20 });
  await sleep(100);
  same(readPng(shots[1]), await canvasPixels(page));
  await page.keyboard.press('Escape');  // the keys back from the number to the page
  await alt('KeyB');
  await page.waitForFunction(() => window.quenzPage.shown === 249, { timeout: 10000, polling: 20 });
  await sleep(100);
  same(readPng(shots[0]), await canvasPixels(page));
  await alt('KeyW');
  await page.waitForFunction(() => !!window.quenzPage.shared, { timeout: 5000, polling: 20 });
  const args = await page.evaluate(() => new URLSearchParams(location.search).get('args'));
  assert.equal(args, '--start 249 --paused');  // --frames is not one of the run's words that decide frames
  await page.focus('#pause');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.paused === false, { timeout: 5000, polling: 20 });
  // Playing, the words, the frame box and the timeline follow the frame on screen, together.
  await page.waitForFunction(() => Number(/^frame (\d+)$/.exec(window.quenzPage.state)?.[1]) > 260,
    { timeout: 5000, polling: 20 });
  const numbers = await page.evaluate(() => ({
    words: window.quenzPage.state, box: document.getElementById('frame').placeholder,
    at: document.getElementById('timeline').value, shown: window.quenzPage.shown,
  }));
  const followed = /^frame (\d+)$/.exec(numbers.words)[1];
  assert.deepEqual([numbers.box, numbers.at], [followed, followed], 'the numbers disagree');
  assert.ok(Number(followed) <= numbers.shown, `frame ${followed} named while ${numbers.shown} is on screen`);
  await waitFrames(page, 400);
  assert.equal(await keysQueued(page), 0, 'a control key reached the machine');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  assert.deepEqual(page.problems, []);
  await page.close();
});

const alt = async (page, code) => {
  await page.keyboard.down('Alt');
  await page.keyboard.press(code);
  await page.keyboard.up('Alt');
};
const samePixels = (want, got, what = '') => {
  assert.deepEqual([got.width, got.height], [want.width, want.height], what);
  const differ = got.rgb.findIndex((v, i) => v !== want.rgb[i]);
  assert.ok(differ < 0, `${what}: first differing byte at ${differ}`);
};

// The link's address, opened in a fresh page, shows the moment it was written at:
// paused, and running (the first frame the page draws), each the native shot.
test('the address the link writes opens at its frame, paused and running', async () => {
  const shot = path.join(scratch, 'moment.png');
  quenz(['--key', '250', '--frames', '281', '--shot', `280:${shot}`]);
  const want = readPng(shot);
  const page = await open(pageUrl(server, ['--key', '250']));
  await waitFrames(page, 300);
  await alt(page, 'KeyG');
  await page.keyboard.type('280');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.shown === 280, { timeout: 10000, polling: 20 });
  await alt(page, 'KeyW');
  await page.waitForFunction(() => !!window.quenzPage.shared, { timeout: 5000, polling: 20 });
  const address = await page.evaluate(() => location.href);
  const args = new URL(address).searchParams.get('args');
  assert.equal(args, '--key 250:space --start 280 --paused');
  await page.close();

  const paused = await open(address);
  await paused.waitForFunction(() => window.quenzPage.shown === 280 && window.quenzPage.firstFrameMs !== null,
    { timeout: 20000, polling: 20 });
  await sleep(200);
  assert.equal(await paused.evaluate(() => window.quenzPage.shown), 280, 'a paused page went on');
  samePixels(want, await canvasPixels(paused), 'paused');
  assert.deepEqual(paused.problems, []);
  await paused.close();

  const running = await newPage();
  await running.evaluateOnNewDocument(() => {
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
      if (!window.firstImage && this.canvas.id === 'screen') {
        let text = '';
        for (let i = 0; i < image.data.length; i += 4) text += String.fromCharCode(image.data[i], image.data[i + 1], image.data[i + 2]);
        window.firstImage = { width: image.width, height: image.height, data: btoa(text) };
      }
      return put.call(this, image, ...rest);
    };
  });
  const url = new URL(address);
  url.searchParams.set('args', '--key 250:space --start 280');
  await running.goto(url.href);
  await waitFrames(running, 320);
  const first = await running.evaluate(() => window.firstImage);
  samePixels(want, { width: first.width, height: first.height, rgb: Buffer.from(first.data, 'base64') }, 'running');
  assert.equal(await running.evaluate(() => document.body.dataset.state), 'running');
  await running.close();
});

// The link quotes the program's words for a shell: a fresh page opened at it reads the
// same words back (its link writes them again), and sh gives them byte for byte.
test('the link quotes the program\'s words; a fresh page and sh read them back', async () => {
  const words = ['/d;touch pwned', '$(id)', 'a  b', "it's", '`id`', 'two\nlines', 'gr\u00fc\u00df', '/m'];
  const quoted = "'/d;touch pwned' '$(id)' 'a  b' 'it'\\''s' '`id`' 'two\nlines' 'gr\u00fc\u00df' /m";
  const link = async (url) => {
    const page = await open(url);
    await page.waitForFunction(() => window.quenzPage.firstFrameMs !== null || document.body.dataset.state === 'ended',
      { timeout: 20000, polling: 20 });
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running',
      await page.evaluate(() => document.getElementById('notice').innerText));
    await alt(page, 'KeyW');
    await page.waitForFunction(() => !!window.quenzPage.shared, { timeout: 5000, polling: 20 });
    const address = await page.evaluate(() => location.href);
    assert.deepEqual(page.problems, []);
    await page.close();
    return address;
  };
  const first = await link(pageUrl(server, ['--start', '5', '--paused', '--', ...words.map((w) => `'${w.replaceAll("'", "'\\''")}'`)]));
  const args = new URL(first).searchParams.get('args');
  assert.equal(args, `--start 5 --paused -- ${quoted}`);
  const again = await link(first);
  assert.equal(new URL(again).searchParams.get('args'), args);
  const shell = execFileSync('sh', ['-c', `set -- ${args}\nprintf '%s\\0' "$@"`]);
  assert.deepEqual(shell.toString('utf8').split('\0').slice(0, -1), ['--start', '5', '--paused', '--', ...words]);
});

// Paused, each Alt+F is the next frame and a held Alt+F steps at the key-repeat rate;
// the frame box takes frame numbers only and is empty again after Enter.
test('steps forward are the next frames, one each; the frame box takes numbers only', async () => {
  const shots = [];
  const words = ['--frames', '400'];
  for (let f = 300; f <= 313; ++f) {
    shots[f] = path.join(scratch, `step${f}.png`);
    words.push('--shot', `${f}:${shots[f]}`);
  }
  quenz(words);
  const page = await open(pageUrl(server, ['--start', '300', '--paused']));
  await page.waitForFunction(() => window.quenzPage.shown === 300, { timeout: 20000, polling: 20 });
  // Paused, the page asks for no refreshes until a control comes, and stops again after it.
  await sleep(100);
  await page.evaluate(() => {
    window.refreshes = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => ++window.refreshes && ask(callback);
  });
  const refreshes = () => page.evaluate(() => window.refreshes);
  await sleep(300);
  assert.equal(await refreshes(), 0, 'refreshes while paused');
  for (let f = 301; f <= 310; ++f) {
    await alt(page, 'KeyF');
    await page.waitForFunction((n) => window.quenzPage.shown === n, { timeout: 5000, polling: 10 }, f);
    await sleep(40);
    samePixels(readPng(shots[f]), await canvasPixels(page), `frame ${f}`);
  }
  // Held: the first press and two repeats.
  await page.keyboard.down('Alt');
  await page.keyboard.down('KeyF');
  await page.keyboard.down('KeyF');
  await page.keyboard.down('KeyF');
  await page.keyboard.up('KeyF');
  await page.keyboard.up('Alt');
  await page.waitForFunction(() => window.quenzPage.shown === 313, { timeout: 5000, polling: 10 });
  await sleep(200);
  assert.equal(await page.evaluate(() => window.quenzPage.shown), 313);
  assert.ok(await refreshes() > 0);
  const stepped = await refreshes();
  await sleep(300);
  assert.equal(await refreshes(), stepped, 'refreshes after the steps');
  samePixels(readPng(shots[313]), await canvasPixels(page), 'frame 313');

  for (const junk of ['-12', '1e3', '12.7', '1e20', '0x10', '1000000000', ' ']) {
    await alt(page, 'KeyG');
    await page.keyboard.type(junk);
    await page.keyboard.press('Enter');
    await sleep(150);
    const now = await page.evaluate(() => ({
      shown: window.quenzPage.shown, box: document.getElementById('frame').value, said: window.quenzPage.said,
    }));
    assert.equal(now.shown, 313, `${junk} went to ${now.shown}`);
    assert.equal(now.box, '', `${junk} stayed in the box`);
    if (junk.trim()) assert.match(now.said, /not a frame number/, junk);
    await page.keyboard.press('Escape');
  }
  // Leading zeros are a number; the box starts empty, not with the last one.
  await alt(page, 'KeyG');
  await page.keyboard.type('0000250');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.shown === 250, { timeout: 5000, polling: 10 });
  await alt(page, 'KeyG');
  await page.keyboard.type('3');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.shown === 3, { timeout: 5000, polling: 10 });
  assert.equal(await keysQueued(page), 0, 'a control key reached the machine');
  assert.deepEqual(page.problems, []);
  await page.close();
});

let failed = 0;
const started = Date.now();
// Going past the end stops on the last frame and says so; the page stays, and a frame
// back is the one before. A long seek shows its progress and Esc stops it, leaving the
// frame on show as it was.
test('past the end is the last frame and a line; a long seek can be stopped', async () => {
  const stats = quenz(['--key', '100', '--stats']);
  const last = Number(/quenz: (\d+) frames/.exec(stats.err)[1]) - 1;
  const shots = [last - 1, last].map((f) => path.join(scratch, `end${f}.png`));
  quenz(['--key', '100', '--shot', `${last - 1}:${shots[0]}`, '--shot', `${last}:${shots[1]}`]);
  const page = await open(pageUrl(server, ['--key', '100', '--start', '50', '--paused']));
  await page.waitForFunction(() => window.quenzPage.shown === 50, { timeout: 20000, polling: 20 });
  await alt(page, 'KeyG');
  await page.keyboard.type('5000');
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => window.quenzPage.shown === n, { timeout: 20000, polling: 20 }, last);
  await sleep(100);
  samePixels(readPng(shots[1]), await canvasPixels(page), 'the last frame');
  const line = `the run ended at frame ${last}; the program exited with status 0`;
  assert.match(await page.evaluate(() => window.quenzPage.state), new RegExp(line));
  await page.keyboard.press('Escape');
  await alt(page, 'KeyF');
  await sleep(200);
  assert.equal(await page.evaluate(() => window.quenzPage.shown), last);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  await alt(page, 'KeyB');
  await page.waitForFunction((n) => window.quenzPage.shown === n, { timeout: 20000, polling: 20 }, last - 1);
  await sleep(100);
  samePixels(readPng(shots[0]), await canvasPixels(page), 'the frame before the last');

  // Going back to before the key keeps it: the link writes it with the frame.
  await alt(page, 'KeyG');
  await page.keyboard.type('60');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.shown === 60, { timeout: 20000, polling: 20 });
  await alt(page, 'KeyW');
  await page.waitForFunction(() => /start/.test(window.quenzPage.shared ?? ''), { timeout: 5000, polling: 20 });
  assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('args')), '--key 100:space --start 60 --paused');
  await page.close();

  const far = await open(pageUrl(server, ['--start', '50', '--paused']));
  await far.waitForFunction(() => window.quenzPage.shown === 50 && window.quenzPage.firstFrameMs !== null,
    { timeout: 20000, polling: 20 });
  const before = await canvasPixels(far);
  await alt(far, 'KeyG');
  await far.keyboard.type('3000000');
  await far.keyboard.press('Enter');
  await far.waitForFunction(() => window.quenzPage.seeking === true, { timeout: 5000, polling: 20 });
  assert.match(await far.evaluate(() => window.quenzPage.state), /^going to frame 3000000: \d+ %/);
  // The tab answers meanwhile: a script's turn comes within a refresh or two.
  const turn = await far.evaluate(() => new Promise((resolve) => {
    const asked = performance.now();
    setTimeout(() => resolve(performance.now() - asked), 0);
  }));
  assert.ok(turn < 1000, `the tab took ${turn} ms to answer during a seek`);
  await far.keyboard.press('Escape');
  await far.waitForFunction(() => window.quenzPage.seeking === false, { timeout: 5000, polling: 20 });
  await sleep(200);
  assert.equal(await far.evaluate(() => window.quenzPage.shown), 50);
  assert.match(await far.evaluate(() => window.quenzPage.state), /stopped going to frame 3000000/);
  samePixels(before, await canvasPixels(far), 'the frame on show after the stop');
  await alt(far, 'KeyF');
  await far.waitForFunction(() => window.quenzPage.shown === 51, { timeout: 20000, polling: 20 });
  assert.deepEqual(far.problems, []);
  await far.close();
});

// QUENZ_WEB_ONLY=text runs only the tests whose names hold the text.
const only = process.env.QUENZ_WEB_ONLY ?? '';
for (const { name, fn } of tests.filter((t) => t.name.includes(only))) {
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
const ran = tests.filter((t) => t.name.includes(only)).length;
console.log(`${ran - failed}/${ran} web page tests passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
process.exit(failed ? 1 : 0);
