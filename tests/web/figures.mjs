// The page's figures, each the median of several runs on this machine:
//   node tests/web/figures.mjs WEB_DIR NATIVE_BUILD [--runs N] [--pairs N] [--against WEB_DIR]
//                              [--screenshot FILE]
// transfer sizes (raw and gzip -9), navigation to the first frame on the canvas, the
// unpaced machine (?nopace) against the native headless --stats, and the CPU time of
// all the browser's processes over 10 s of the presentation in pairs of runs with a
// minimal page that draws a canvas at every refresh (baseline.html), the floor, each
// pair's ratio to it (with --against, another build's page in the same pairs, and in
// the unpaced rounds), and an empty page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

import { launchBrowser, pageUrl, runNative, startServer, waitEnded } from './support.mjs';

const positional = [];
let runs = 5;
let pairs = 3;
let against = null;
let screenshot = null;
let inspectorShot = null;
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === '--runs') runs = Number(process.argv[++i]);
  else if (arg === '--pairs') pairs = Number(process.argv[++i]);
  else if (arg === '--against') against = path.resolve(process.argv[++i]);
  else if (arg === '--screenshot') screenshot = process.argv[++i];
  else if (arg === '--inspector-screenshot') inspectorShot = process.argv[++i];
  else positional.push(path.resolve(arg));
}
const [webDir, build] = positional;
if (!webDir || !build || !(runs >= 1) || !(pairs >= 1)) {
  console.error('usage: figures.mjs WEB_DIR NATIVE_BUILD [--runs N] [--pairs N] [--against WEB_DIR] [--screenshot FILE] [--inspector-screenshot FILE]');
  process.exit(2);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

// A browser fetches one of the two modules: the totals are with each.
function sizes() {
  console.log('Transfer sizes (gzip -9):');
  const size = new Map();
  for (const name of ['index.html', 'page.css', 'page.js', 'quenz.dat', 'quenz-jspi.js', 'quenz-jspi.wasm', 'quenz.js', 'quenz.wasm']) {
    const file = path.join(webDir, name);
    if (!fs.existsSync(file)) continue;  // an older build's page, without the JSPI module
    const bytes = fs.readFileSync(file);
    size.set(name, [bytes.length, zlib.gzipSync(bytes, { level: 9 }).length]);
    console.log(`  ${name.padEnd(17)} ${kb(bytes.length).padStart(9)} ${kb(size.get(name)[1]).padStart(9)}`);
  }
  for (const module of ['quenz-jspi', 'quenz']) {
    const names = ['index.html', 'page.css', 'page.js', 'quenz.dat', `${module}.js`, `${module}.wasm`];
    if (!names.every((n) => size.has(n))) continue;
    const total = (i) => names.reduce((sum, n) => sum + size.get(n)[i], 0);
    console.log(`  ${`total, ${module}`.padEnd(17)} ${kb(total(0)).padStart(9)} ${kb(total(1)).padStart(9)}`);
  }
}

async function firstFrame(server) {
  const { browser, close } = await launchBrowser();
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    await page.setCacheEnabled(false);
    await page.goto(pageUrl(server));
    await page.waitForFunction(() => window.quenzPage.firstFrameMs !== null, { polling: 10 });
    times.push(await page.evaluate(() => window.quenzPage.firstFrameMs));
    await page.close();
  }
  await close();
  console.log(`Navigation to the first frame: median ${median(times).toFixed(1)} ms (${times.map((t) => t.toFixed(0)).join(' ')})`);
}

// User and system time of a process and all its descendants, in seconds.
function treeCpu(root) {
  const ticks = 100;  // USER_HZ on Linux
  const parents = new Map();
  const cpu = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / ticks);
    } catch {}
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const [pid, seconds] of cpu) if (inTree(pid)) total += seconds;
  return total;
}

// `setup` acts on the page once it runs (the inspector switched on).
async function browserCpu(url, seconds, setup) {
  const { browser, close } = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(url);
  await sleep(1000);
  if (setup) {
    await setup(page);
    await sleep(1000);
  }
  const pid = browser.process().pid;
  const before = treeCpu(pid);
  await sleep(seconds * 1000);
  const used = treeCpu(pid) - before;
  const state = await page.evaluate(() => document.body?.dataset.state ?? '');
  await close();
  if (url !== 'about:blank' && state !== 'running') throw new Error(`${url} was ${state}, not running`);
  return used / seconds;
}

// The cases of a pair run back to back, each in a browser of its own, in turn first
// and last from one pair to the next, so that a change of the machine's load falls on
// them alike.
async function cpu(server, otherServer) {
  const inspect = (page) => page.click('#inspect');
  const cases = [
    ['presentation at 70 Hz', pageUrl(server)],
    ['baseline canvas page', `${server.url}baseline.html`],
    ...(otherServer ? [[`--against's page`, pageUrl(otherServer)]] : []),
    ['with the inspector', pageUrl(server), inspect],
    ['paused', pageUrl(server, ['--paused', '--start', '300'])],
    ['paused, inspector', pageUrl(server, ['--paused', '--start', '300']), inspect],
  ];
  const results = cases.map(() => []);
  for (let i = 0; i < pairs; ++i) {
    const order = [...cases.keys()];
    if (i % 2) order.reverse();
    for (const k of order) results[k][i] = await browserCpu(cases[k][1], 10, cases[k][2]);
  }
  const empty = [];
  for (let i = 0; i < pairs; ++i) empty.push(await browserCpu('about:blank', 10));
  const pct = (v) => `${(100 * v).toFixed(1)} %`;
  console.log(`CPU time of all browser processes over 10 s, in % of one core, ${pairs} pairs:`);
  for (const [k, [name]] of cases.entries())
    console.log(`  ${(name + ':').padEnd(23)} median ${pct(median(results[k]))} (${results[k].map(pct).join(', ')})`);
  console.log(`  ${'empty page:'.padEnd(23)} median ${pct(median(empty))} (${empty.map(pct).join(', ')})`);
  for (const [k, [name]] of cases.entries()) {
    if (k === 1) continue;
    const ratios = results[k].map((v, i) => v / results[1][i]);
    console.log(`  ${name} / baseline, each pair: ${ratios.map((r) => r.toFixed(2)).join(' ')} (median ${median(ratios).toFixed(2)})`);
  }
}

// An unpaced run's end, waited for without polling the page: each poll (and the
// script a poll first installs) runs between the machine's turns, inside the span its
// --stats line measures, which natively nothing shares.
async function runToEnd(tab, url) {
  let ended;
  let timer;
  const told = new Promise((resolve, reject) => {
    ended = resolve;
    timer = setTimeout(() => reject(new Error(`${url} did not end within 120 s`)), 120000);
  });
  tab.on('console', (message) => { if (message.text() === 'quenz figures: ended') ended(); });
  await tab.evaluateOnNewDocument(() => {
    new MutationObserver(() => {
      if (document.body?.dataset.state === 'ended') console.debug('quenz figures: ended');
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  });
  await tab.goto(url);
  await told;
  clearTimeout(timer);
  return waitEnded(tab);
}

// With --against, that build's page runs in each round too, the two in turn first.
async function speed(server, otherServer) {
  const { browser, close } = await launchBrowser();
  const pages = otherServer ? [server, otherServer] : [server];
  const page = pages.map(() => []);
  const native = [];
  const fps = (line) => Number(/([\d.]+) frames\/s/.exec(line)?.[1]);
  for (let i = 0; i < runs; ++i) {
    const order = [...pages.entries()];
    if (i % 2) order.reverse();
    for (const [k, s] of order) {
      const tab = await browser.newPage();
      page[k].push(fps((await runToEnd(tab, pageUrl(s, ['--frames', '7000', '--stats'], 'nopace'))).notice));
      await tab.close();
    }
    native.push(fps(runNative(build, ['--frames', '7000', '--stats']).err));
  }
  await close();
  const list = (values) => `median ${median(values).toFixed(0)} (${values.map((v) => v.toFixed(0)).join(' ')})`;
  console.log('Unpaced machine, --frames 7000 --stats, frames per second:');
  console.log(`  page (?nopace):   ${list(page[0])}`);
  if (otherServer) console.log(`  --against's page: ${list(page[1])}`);
  console.log(`  native headless:  ${list(native)}`);
  console.log(`  ratio native/page: ${(median(native) / median(page[0])).toFixed(2)}`);
  if (otherServer) console.log(`  ratio native/--against's page: ${(median(native) / median(page[1])).toFixed(2)}`);
}

async function shoot(server, file) {
  const { browser, close } = await launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 720 });
  await page.goto(pageUrl(server));
  await page.waitForFunction(() => window.quenzPage.frames >= 250, { polling: 10, timeout: 20000 });
  await page.screenshot({ path: file });
  await close();
  console.log(`Screenshot: ${file}`);
}

// The inspector beside the picture at 1280x800, paused in the credits' raster fade.
async function shootInspector(server, file) {
  const { browser, close } = await launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(pageUrl(server, ['--key', '100', '--start', '240', '--paused']));
  await page.waitForFunction(() => window.quenzPage.frames > 240, { polling: 10, timeout: 20000 });
  await page.click('#inspect');
  await page.waitForFunction(() => window.quenzPage.inspection?.frame === 240, { polling: 10, timeout: 20000 });
  await page.screenshot({ path: file });
  await close();
  console.log(`Screenshot: ${file}`);
}

const server = await startServer(webDir, { '/baseline.html': fileURLToPath(new URL('baseline.html', import.meta.url)) });
const otherServer = against ? await startServer(against) : null;
console.log(`${os.cpus().length} cores, ${runs} runs each`);
sizes();
await firstFrame(server);
await speed(server, otherServer);
await cpu(server, otherServer);
if (screenshot) await shoot(server, screenshot);
if (inspectorShot) await shootInspector(server, inspectorShot);
await server.close();
await otherServer?.close();
