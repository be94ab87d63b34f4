// The page's seeks, for the note: how long a go-to takes from Enter to its frame on
// screen, with and without the inspector open, and how soon a stop is acted on.
//   node tests/web/seek-figures.mjs WEB_DIR [RUNS]
// Medians of RUNS (default 5) fresh pages each, in headless Chromium.
import path from 'node:path';

import { launchBrowser, pageUrl, startServer } from './support.mjs';

const [webDir, runsText] = process.argv.slice(2);
if (!webDir) {
  console.error('usage: seek-figures.mjs WEB_DIR [RUNS]');
  process.exit(2);
}
const runs = Number(runsText ?? 5);
const server = await startServer(path.resolve(webDir));
const { browser, close } = await launchBrowser();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function paused() {
  const page = await browser.newPage();
  await page.goto(pageUrl(server, ['--paused']));
  await page.waitForFunction(() => window.quenzPage.shown === 0 && window.quenzPage.firstFrameMs !== null,
    { timeout: 30000, polling: 10 });
  return page;
}

async function alt(page, code) {
  await page.keyboard.down('Alt');
  await page.keyboard.press(code);
  await page.keyboard.up('Alt');
}

// Enter on the frame box to the frame shown, in ms of the page's own clock.
async function goTo(frame, inspect) {
  const page = await paused();
  if (inspect) {
    await alt(page, 'KeyI');
    await page.waitForFunction(() => window.quenzPage.inspection !== null, { timeout: 10000, polling: 10 });
  }
  await alt(page, 'KeyG');
  await page.keyboard.type(String(frame));
  await page.evaluate(() => {
    window.seekFrom = null;
    document.getElementById('frame').addEventListener('keydown', () => { window.seekFrom = performance.now(); },
      { capture: true, once: true });
  });
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => window.quenzPage.shown === n, { timeout: 120000, polling: 'raf' }, frame);
  const ms = await page.evaluate(() => performance.now() - window.seekFrom);
  await page.close();
  return ms;
}

// Esc during a long seek to the seek's end: the time from the key to the stop shown.
async function stop() {
  const page = await paused();
  await alt(page, 'KeyG');
  await page.keyboard.type('3000000');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.quenzPage.seeking === true, { timeout: 10000, polling: 10 });
  await page.evaluate(() => {
    window.stopFrom = null;
    window.addEventListener('keydown', () => { window.stopFrom = performance.now(); }, { capture: true, once: true });
  });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.quenzPage.seeking === false, { timeout: 10000, polling: 'raf' });
  const ms = await page.evaluate(() => performance.now() - window.stopFrom);
  await page.close();
  return ms;
}

for (const frame of [10000, 100000]) {
  for (const inspect of [false, true]) {
    const times = [];
    for (let i = 0; i < runs; ++i) times.push(await goTo(frame, inspect));
    console.log(`go to ${frame}, inspector ${inspect ? 'open' : 'closed'}: median ${median(times).toFixed(0)} ms `
      + `(${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
}
const stops = [];
for (let i = 0; i < runs; ++i) stops.push(await stop());
console.log(`Esc to the seek stopped: median ${median(stops).toFixed(1)} ms (${stops.map((t) => t.toFixed(1)).join(', ')})`);
await close();
await server.close();
