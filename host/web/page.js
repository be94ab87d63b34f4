// The page around quenz.wasm: loads the module and quenz.dat, runs the command line
// of ?args= on them, and is the run's screen: it draws the newest finished frame at the
// display's refresh, queues keys as the names --key takes, and resumes the machine once
// the browser's clock has reached the machine's (never while the tab is hidden). At
// the end it leaves the last frame, the text screen as text and the exit status.
//
// For tests and embedding: canvas#screen holds the machine's image at its own size;
// body[data-state] is loading, running or ended, body[data-status] the exit status
// the native program would give (2 as well when the page itself failed to load);
// window.quenzPage has the frames ended (as of the machine's last wait) and the time
// of the first frame drawn, in ms since navigation began.
// ?nopace runs the machine as fast as it goes, for measuring it.
'use strict';

(() => {
  const body = document.body;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const notice = document.getElementById('notice');
  const textScreen = document.getElementById('text');
  const context = canvas.getContext('2d', { alpha: false });
  const query = new URLSearchParams(location.search);
  const args = query.get('args') ?? '';
  const paced = !query.has('nopace');

  const status = { frames: 0, firstFrameMs: null };
  window.quenzPage = status;

  let module = null;
  let running = false;
  let frame = null;    // the size of the newest finished frame: { width, height }
  let drawn = true;
  let waiter = null;   // the sleeping machine: { target, wakeUp }
  const keys = [];     // key names for the machine's next frame boundary

  function say(lines, className) {
    for (const line of lines) {
      const p = document.createElement('p');
      if (className) p.className = className;
      p.textContent = line;
      notice.append(p);
    }
    notice.hidden = false;
  }

  // The page could not start the run: say what failed, as a host error.
  function fail(line) {
    if (body.dataset.state === 'ended') return;
    running = false;
    body.classList.add('failed');
    say([line], 'error');
    body.dataset.status = '2';
    body.dataset.state = 'ended';
  }

  function draw() {
    if (drawn || !frame) return;
    drawn = true;
    const { width, height } = frame;
    const rgba = module._quenz_frame_pixels();
    if (!rgba) return;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, rgba, width * height * 4);
    context.putImageData(new ImageData(pixels, width, height), 0, 0);
    if (status.firstFrameMs === null) status.firstFrameMs = performance.now();
  }

  function resume() {
    const { wakeUp } = waiter;
    waiter = null;
    wakeUp(0);
  }

  // Once per display refresh: the machine runs until it is ahead of the browser's
  // clock, then its newest frame is drawn. A hidden tab gets no refreshes, so the
  // machine waits; page.cpp then goes on without catching up.
  function refresh() {
    if (waiter && waiter.target >= 0 && performance.now() >= waiter.target) resume();
    draw();
    if (running) requestAnimationFrame(refresh);
  }

  // Unpaced, the machine is resumed as soon as the page has had its turn.
  const unpaced = new MessageChannel();
  unpaced.port1.onmessage = () => {
    if (waiter && !document.hidden) resume();
  };
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && waiter && waiter.target < 0) unpaced.port2.postMessage(0);
  });

  const hooks = {
    show(width, height) {
      frame = { width, height };
      drawn = false;
    },
    closed() {
      draw();
      frame = null;
    },
    nextKey() {
      return keys.shift() ?? null;
    },
    wait(target, frames, wakeUp) {
      status.frames = frames;
      waiter = { target, wakeUp };
      if (target < 0) unpaced.port2.postMessage(0);
    },
    ended(exitStatus, out, err) {
      running = false;
      if (status.firstFrameMs === null) body.classList.add('failed');
      showTextScreen(out);
      if (err) say(err.trimEnd().split('\n'), exitStatus === 0 ? '' : 'error');
      // A command line that never showed a frame would fail again: offer the page
      // without it.
      const shown = status.firstFrameMs !== null;
      const again = document.createElement('p');
      if (shown) again.append('The presentation has ended. ');
      const link = document.createElement('a');
      link.href = shown || !args ? location.href : location.pathname;
      link.textContent = shown || !args ? 'Watch it again' : 'Watch it without these words';
      again.append(link);
      if (out) again.append(' \u00b7 its text screen is below.');
      notice.append(again);
      notice.hidden = false;
      body.dataset.status = String(exitStatus);
      body.dataset.state = 'ended';
    },
  };

  // What the run printed: the text screen with 24-bit SGR colours (the form the
  // native program gives a terminal), or the help text. The colours become spans;
  // the text itself is the program's, character for character.
  function showTextScreen(out) {
    if (!out) return;
    let fg = null;
    let bg = null;
    const parts = out.split(/\x1b\[([0-9;]*)m/);
    for (let i = 0; i < parts.length; ++i) {
      if (i % 2 === 1) {
        const codes = parts[i].split(';').map(Number);
        if (codes[0] === 0) fg = bg = null;
        else if (codes[0] === 38) fg = `rgb(${codes[2]},${codes[3]},${codes[4]})`;
        else if (codes[0] === 48) bg = `rgb(${codes[2]},${codes[3]},${codes[4]})`;
        continue;
      }
      if (!parts[i]) continue;
      if (!fg && !bg) {
        textScreen.append(parts[i]);
        continue;
      }
      const span = document.createElement('span');
      if (fg) span.style.color = fg;
      if (bg) span.style.backgroundColor = bg;
      span.textContent = parts[i];
      textScreen.append(span);
    }
    textScreen.hidden = false;
  }

  // KeyboardEvent.code to the names --key takes; host/keys.cpp makes them BIOS keys.
  const namedCodes = {
    Space: 'space', Enter: 'enter', NumpadEnter: 'enter', Escape: 'esc', Backspace: 'backspace',
    ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
  };
  function keyName(event) {
    const code = event.code;
    if (/^Key[A-Z]$/.test(code)) {
      const upper = event.shiftKey !== event.getModifierState('CapsLock');
      return upper ? code[3] : code[3].toLowerCase();
    }
    if (/^Digit[0-9]$/.test(code)) return event.shiftKey ? null : code[5];
    if (/^F([1-9]|1[0-2])$/.test(code)) return code.toLowerCase();
    if (code === 'Tab') return event.shiftKey ? null : 'tab';
    return namedCodes[code] ?? null;
  }
  // Keys the browser keeps for itself even while the machine takes them.
  const browserKeys = new Set(['f5', 'f11', 'f12']);

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen?.();
    else stage.requestFullscreen?.().catch(() => {});
  }

  window.addEventListener('keydown', (event) => {
    if (!running || event.ctrlKey || event.metaKey) return;
    if (event.altKey) {
      if (event.code === 'Enter' && !event.repeat) {
        toggleFullscreen();
        event.preventDefault();
      }
      return;
    }
    const name = keyName(event);
    if (!name) return;
    keys.push(name);
    if (!browserKeys.has(name)) event.preventDefault();
  });

  // A click or tap is a space; a double one toggles full screen instead.
  let pendingClick = 0;
  stage.addEventListener('click', (event) => {
    if (event.target !== canvas && event.target !== stage) return;
    clearTimeout(pendingClick);
    if (event.detail >= 2) {
      toggleFullscreen();
      return;
    }
    pendingClick = setTimeout(() => {
      if (running) keys.push('space');
    }, 250);
  });
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);

  // The three downloads start together; each failure names its file and status.
  async function download(name) {
    let response;
    try {
      response = await fetch(name);
    } catch (e) {
      throw new Error(`${name} failed to load: ${e.message}`);
    }
    if (!response.ok) throw new Error(`${name} failed to load: HTTP ${response.status} ${response.statusText}`.trimEnd());
    return response;
  }

  function loadScript(name) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = name;
      script.onload = resolve;
      script.onerror = () => {
        // The element does not say why: ask the server once more for the status.
        download(name).then(() => reject(new Error(`${name} failed to load`)), reject);
      };
      document.head.append(script);
    });
  }

  async function instantiate(response, imports) {
    if (WebAssembly.instantiateStreaming && response.headers.get('Content-Type') === 'application/wasm')
      return WebAssembly.instantiateStreaming(response, imports);
    return WebAssembly.instantiate(await response.arrayBuffer(), imports);
  }

  async function start() {
    if (typeof WebAssembly !== 'object') {
      fail('This browser has no WebAssembly: quenz cannot run here.');
      return;
    }
    const wasm = download('quenz.wasm');
    const data = download('quenz.dat').then((r) => r.arrayBuffer());
    wasm.catch(() => {});
    data.catch(() => {});
    try {
      await loadScript('quenz.js');
      const bytes = new Uint8Array(await data);
      module = await QuenzModule({
        page: hooks,
        instantiateWasm(imports, receive) {
          wasm.then((response) => instantiate(response, imports))
            .then((result) => receive(result.instance), (e) => fail(e.message));
          return {};
        },
        print: (line) => console.log(line),
        printErr: (line) => console.warn(line),
        onAbort: (what) => fail(`quenz stopped: ${what}`),
      });
      module.FS.writeFile('/quenz.dat', bytes);
    } catch (e) {
      fail(e.message ?? String(e));
      return;
    }
    running = true;
    body.dataset.state = 'running';
    requestAnimationFrame(refresh);
    try {
      await module.ccall('quenz_run', 'number', ['string', 'number'], [args, paced ? 1 : 0], { async: true });
    } catch (e) {
      fail(`quenz stopped: ${e.message ?? e}`);
    }
  }

  start();
})();
