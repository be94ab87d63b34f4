// What the page's tests and figures share: a static server on 127.0.0.1 for the built
// page, headless Chromium with a throw-away profile, the native quenz command, and a
// small PNG reader for its shots.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import puppeteer from 'puppeteer-core';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.dat': 'application/octet-stream',
};

// Serves the files of `root` (no listing, nothing outside it) and `extras` (URL path
// to file), and lists the paths asked for in `requests`. Under /missing-NAME/ the same page is served without its file NAME, for the
// page's load errors.
export async function startServer(root, extras = {}) {
  const base = fs.realpathSync(root);
  const requests = [];  // the paths asked for, in order
  // Room for the page's longest addresses (a million characters of ?args=).
  const server = http.createServer({ maxHeaderSize: 4 * 1024 * 1024 }, (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    let name;
    try {
      name = decodeURIComponent(url.pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const missing = /^\/missing-([\w.-]+)\//.exec(name);
    if (missing) name = name.slice(missing[0].length - 1);
    if (name.endsWith('/')) name += 'index.html';
    const extra = Object.hasOwn(extras, name) ? path.resolve(extras[name]) : null;
    const file = extra ?? path.join(base, path.normalize(name));
    const inside = extra !== null || file.startsWith(base + path.sep);
    const hidden = missing && path.basename(file) === missing[1];
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405).end();
      return;
    }
    if (!inside || hidden || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    const type = kTypes[path.extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Content-Length': fs.statSync(file).size, 'Cache-Control': 'no-store' };
    response.writeHead(200, headers);
    if (request.method === 'HEAD') response.end();
    // A file that cannot be read after all cuts the answer short, not the test run.
    else fs.createReadStream(file).on('error', () => response.destroy()).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Chromium from $CHROMIUM or the PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error('no chromium on the PATH (set CHROMIUM to its path)');
}

export async function launchBrowser(extraArgs = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quenz-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, ...extraArgs,
  ];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: findChromium(),
      args,
      ignoreDefaultArgs: true,
      defaultViewport: { width: 960, height: 720 },
    });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// The page's URL for the command line `words` (plus further query text).
export function pageUrl(server, words = [], extra = '', prefix = '') {
  const query = words.length ? `?args=${words.map(encodeURIComponent).join('%20')}` : '';
  return `${server.url}${prefix}index.html${query}${extra ? (query ? '&' : '?') + extra : ''}`;
}

export async function waitEnded(page, timeout = 30000) {
  await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout, polling: 50 });
  return page.evaluate(() => ({
    status: Number(document.body.dataset.status),
    notice: document.getElementById('notice').innerText,
    text: document.getElementById('text').textContent,
  }));
}

// The canvas as RGB bytes, with its size.
export async function canvasPixels(page) {
  const { width, height, data } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return { width: canvas.width, height: canvas.height, data: btoa(text) };
  });
  return { width, height, rgb: Buffer.from(data, 'base64') };
}

export function frames(page) {
  return page.evaluate(() => window.quenzPage.frames);
}

// The native command in `build`, its data there.
export function runNative(build, args) {
  const result = spawnSync(path.join(build, 'host', 'quenz'), ['--headless', '--dir', build, ...args], {
    encoding: 'utf8',
  });
  if (result.error) throw result.error;
  return { status: result.status, out: result.stdout, err: result.stderr };
}

// An 8-bit RGB or RGBA PNG, not interlaced, as RGB bytes.
export function readPng(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file}: not a PNG`);
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, colour, , , interlace] = data.subarray(8);
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0)
        throw new Error(`${file}: only 8-bit RGB(A) without interlace`);
      channels = colour === 2 ? 3 : 4;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      const c = x >= channels ? up[x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = v & 0xff;
    }
  }
  if (channels === 3) return { width, height, rgb: pixels };
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, j = 0; i < pixels.length; i += 4, j += 3) pixels.copy(rgb, j, i, i + 3);
  return { width, height, rgb };
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quenz-web-'));
}
