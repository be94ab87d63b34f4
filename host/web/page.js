// The page around quenz.wasm (or quenz-jspi.wasm, index.html says which): loads the
// module and quenz.dat, runs the command line of ?args= on them, and is the run's
// screen: it draws the newest finished frame at the display's refresh, queues keys as
// the names --key takes, and lets the machine run at every refresh until it is ahead of
// the browser's clock (never while the tab is hidden). At the end it leaves the last
// frame, the text screen as text and the exit status.
//
// For tests and embedding: canvas#screen holds the machine's image at its own size;
// body[data-state] is loading, running or ended, body[data-status] the exit status
// the native program would give (2 as well when the page itself failed to load);
// window.quenzPage has the frames ended (as of the machine's last turn) and the time
// of the first frame drawn, in ms since navigation began.
// ?nopace runs the machine as fast as it goes, for measuring it.
//
// Keys go to the machine unless focus is on a control (Shift+Tab reaches the controls
// bar, Esc leaves it); a click on the picture is a space at once, a double-click
// toggles full screen.
'use strict';

(() => {
  const body = document.body;
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const notice = document.getElementById('notice');
  const textScreen = document.getElementById('text');
  const loading = document.getElementById('loading');
  const controls = document.getElementById('controls');
  const fullscreenButton = document.getElementById('fullscreen');
  const context = canvas.getContext('2d', { alpha: false });
  const query = new URLSearchParams(location.search);
  const args = query.get('args') ?? '';
  const paced = !query.has('nopace');

  // Longer words would only be refused after the download; the native command's own
  // limit is about as large.
  const kMaxArgs = 65536;

  const status = { frames: 0, firstFrameMs: null, keysQueued: 0 };
  window.quenzPage = status;

  let module = null;
  let inspector = null;  // inspector.js, once the module is there
  let transport = null;  // transport.js: the bar's controls of the run
  let running = false;
  let frame = null;    // the size of the newest finished frame: { width, height }
  let drawn = true;
  let image = null;    // the ImageData over the module's RGBA buffer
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
    loading.hidden = true;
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
    // The module's buffer stays where it is from frame to frame (unless its memory
    // grew): one ImageData over it serves them all.
    if (image?.data.buffer !== module.HEAPU8.buffer || image.data.byteOffset !== rgba || image.width !== width || image.height !== height)
      image = new ImageData(new Uint8ClampedArray(module.HEAPU8.buffer, rgba, width * height * 4), width, height);
    context.putImageData(image, 0, 0);
    if (status.firstFrameMs === null) {
      status.firstFrameMs = performance.now();
      loading.hidden = true;
    }
    inspector?.draw();
  }

  // The machine's turn: frames until it is ahead of the browser's clock (unpaced, a
  // slice of time); page.cpp asks for an image only of the frame to be drawn.
  async function advance() {
    try {
      await module._quenz_advance();
    } catch (e) {
      fail(`quenz stopped: ${e.message ?? e}`);
      return;
    }
    if (running) {
      status.frames = module._quenz_frames();
      transport?.update();
    }
  }

  // Once per display refresh: the machine runs until it is ahead of the browser's
  // clock, then its newest frame is drawn. A hidden tab gets no refreshes, so the
  // machine waits; page.cpp then goes on without catching up. Paused (or at the end),
  // the refreshes stop once a turn has stood still: a control wakes them again.
  let refreshQueued = false;
  async function refresh() {
    refreshQueued = false;
    if (running && paced) await advance();
    draw();
    if (!module._quenz_waiting()) wake();
  }

  function wake() {
    if (!running) return;
    if (!refreshQueued) {
      refreshQueued = true;
      requestAnimationFrame(refresh);
    }
    queueUnpaced();
  }

  // Unpaced, the machine goes on as soon as the page has had its turn, never while
  // the tab is hidden.
  const unpaced = new MessageChannel();
  let unpacedQueued = false;
  function queueUnpaced() {
    if (unpacedQueued || !running || paced || document.hidden) return;
    unpacedQueued = true;
    unpaced.port2.postMessage(0);
  }
  unpaced.port1.onmessage = async () => {
    unpacedQueued = false;
    if (!running || document.hidden) return;
    await advance();
    if (!module._quenz_waiting()) queueUnpaced();
  };
  document.addEventListener('visibilitychange', queueUnpaced);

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
    wake,
    ended(exitStatus, out, err) {
      running = false;
      loading.hidden = true;
      if (status.firstFrameMs === null) body.classList.add('failed');
      const text = showTextScreen(out);
      // A status that is not 0 comes first, with the program's own last line (its
      // message, such as a run-time error) when the program gave the status.
      if (exitStatus !== 0) {
        const own = exitStatus !== kStopped && exitStatus !== kHostError;
        const line = own ? lastLine(text) : '';
        say([`quenz ended with status ${exitStatus}${line ? `: ${line}` : ''}`], 'status');
      }
      if (err) say(err.trimEnd().split('\n'), exitStatus === 0 ? '' : 'error');
      // A command line that never showed a frame would fail again: offer the page
      // without it.
      const shown = status.firstFrameMs !== null;
      const again = document.createElement('p');
      if (shown && exitStatus === 0) again.append('The presentation has ended. ');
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

  const kHostError = 2;
  const kStopped = 124;

  function lastLine(text) {
    const lines = text.split('\n').map((l) => l.trim()).filter((l) => l);
    return lines.length ? lines[lines.length - 1] : '';
  }

  // What the run printed: the text screen with 24-bit SGR colours (the form the
  // native program gives a terminal), or the help text. The colours become spans;
  // the text itself is the program's, character for character. Returns the text.
  function showTextScreen(out) {
    if (!out) return '';
    let fg = null;
    let bg = null;
    let plain = '';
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
      plain += parts[i];
      if (!fg && !bg) {
        appendRun(textScreen, parts[i], null, null);
        continue;
      }
      const span = document.createElement('span');
      if (fg) span.style.color = fg;
      if (bg) span.style.backgroundColor = bg;
      appendRun(span, parts[i], fg, bg);
      textScreen.append(span);
    }
    textScreen.hidden = false;
    fitTextScreen();
    return plain;
  }

  // Block elements as the backgrounds that make them: a font's glyphs stop short of
  // the cell or overlap it by fractions of a pixel, which shows as seams between the
  // rows and columns of block letters. The character stays, for copying.
  const kBlocks = {
    '\u2588': (f) => f,
    '\u2580': (f, b) => `linear-gradient(${f} 50%, ${b} 50%)`,
    '\u2584': (f, b) => `linear-gradient(${b} 50%, ${f} 50%)`,
    '\u258c': (f, b) => `linear-gradient(to right, ${f} 50%, ${b} 50%)`,
    '\u2590': (f, b) => `linear-gradient(to right, ${b} 50%, ${f} 50%)`,
  };
  const blockRuns = /([\u2580\u2584\u2588\u258c\u2590]+)/;
  function appendRun(parent, text, fg, bg) {
    const pieces = text.split(blockRuns);
    for (let i = 0; i < pieces.length; ++i) {
      if (!pieces[i]) continue;
      if (i % 2 === 0) {
        parent.append(pieces[i]);
        continue;
      }
      // One span per kind of block, so that each gets its background.
      for (const run of pieces[i].match(/(.)\1*/gu)) {
        const span = document.createElement('span');
        span.className = 'block';
        span.style.background = kBlocks[run[0]](fg ?? '#aaa', bg ?? '#000');
        span.textContent = run;
        parent.append(span);
      }
    }
  }

  // The text screen at the largest size up to 16 px that fits the width, so a phone
  // needs no sideways scrolling. A row is as tall as the font, or taller where a tiny
  // size rounds its metrics below its letters, so that no row's background covers
  // another row's letters; blocks fill their row.
  const measure = document.createElement('canvas').getContext('2d');
  function fitTextScreen() {
    if (textScreen.hidden) return;
    textScreen.style.fontSize = '';
    textScreen.style.lineHeight = '';
    const style = getComputedStyle(textScreen);
    const full = parseFloat(style.fontSize);
    const room = textScreen.parentElement.clientWidth - 16;
    const width = textScreen.scrollWidth;
    const size = width > room ? Math.floor((full * room / width) * 10) / 10 : full;
    textScreen.style.fontSize = `${size}px`;
    const probe = document.createElement('span');
    probe.textContent = 'M';
    textScreen.append(probe);
    const height = probe.getBoundingClientRect().height;
    probe.remove();
    measure.font = `${size}px ${style.fontFamily}`;
    const letters = measure.measureText(kTallLetters);
    // The extra height is shared above and below the letters.
    const ascent = letters.fontBoundingBoxAscent;
    const pitch = Math.max(height, Math.ceil(2 * (ascent + letters.actualBoundingBoxDescent) - height),
      Math.ceil(2 * (letters.actualBoundingBoxAscent - ascent) + height));
    textScreen.style.lineHeight = `${pitch}px`;
    textScreen.style.setProperty('--row', `${pitch}px`);
  }
  const kTallLetters = 'gjpqy,;\u00c4\u00c5\u00c9\u00d6\u00dc';
  window.addEventListener('resize', fitTextScreen);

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

  // Hidden where the browser cannot show an element in full screen (an iPhone's).
  const canFullscreen = Boolean(document.fullscreenEnabled && stage.requestFullscreen);
  fullscreenButton.hidden = !canFullscreen;
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen?.();
    else if (canFullscreen) stage.requestFullscreen().catch(() => {});
  }

  function queueKey(name) {
    keys.push(name);
    ++status.keysQueued;
    wake();
  }

  // A focused control (a button of the bar, the links of the notice) keeps the keys
  // it acts on; Esc there gives the keys back to the machine.
  function onControl(element) {
    return element instanceof Element && element !== body && element.closest('button, a[href], input, select, textarea') !== null;
  }

  window.addEventListener('keydown', (event) => {
    if (!running || event.ctrlKey || event.metaKey) return;
    if (event.altKey) {
      if (event.code === 'Enter' && !event.repeat) {
        toggleFullscreen();
        event.preventDefault();
      }
      if (event.code === 'KeyI' && !event.repeat && inspector) {
        inspector.toggle();
        event.preventDefault();
      } else if (transport?.key(event)) {
        event.preventDefault();
      }
      return;
    }
    // Esc stops a long seek, wherever the focus is.
    if (event.code === 'Escape' && transport?.cancel()) {
      event.preventDefault();
      return;
    }
    if (onControl(document.activeElement)) {
      if (event.code === 'Escape') {
        document.activeElement.blur();
        event.preventDefault();
      }
      return;
    }
    const name = keyName(event);
    if (!name) return;
    queueKey(name);
    if (!browserKeys.has(name)) event.preventDefault();
  });

  // A click or tap on the picture is a space at once; the second click of a double
  // one is not, and the double-click toggles full screen.
  const onPicture = (event) => event.target === canvas || event.target === stage;
  stage.addEventListener('click', (event) => {
    if (!onPicture(event) || event.detail > 1) return;
    if (running) queueKey('space');
  });
  stage.addEventListener('dblclick', (event) => {
    if (onPicture(event)) toggleFullscreen();
  });
  // A button clicked with the mouse or a finger gives the keys back to the machine;
  // one pressed from the keyboard (detail 0) keeps the focus for the next key.
  controls.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (button && event.detail > 0) button.blur();
  });
  fullscreenButton.addEventListener('click', toggleFullscreen);

  // The loading line: bytes of the module and the data so far, of the total when the
  // server gave both lengths (a compressed answer's length is not the bytes read).
  const downloads = [];
  function showProgress() {
    const loaded = downloads.reduce((sum, d) => sum + d.loaded, 0);
    const known = downloads.length === 2 && downloads.every((d) => d.total > 0);
    const total = downloads.reduce((sum, d) => sum + d.total, 0);
    const kb = (bytes) => `${Math.round(bytes / 1024)} KB`;
    loading.textContent = known
      ? `Loading quenz\u2026 ${Math.min(99, Math.floor((100 * loaded) / total))} % of ${kb(total)}`
      : `Loading quenz\u2026 ${kb(loaded)}`;
  }

  function counted(response) {
    const entry = { loaded: 0, total: 0 };
    const encoding = response.headers.get('Content-Encoding');
    if (!encoding || encoding === 'identity') entry.total = Number(response.headers.get('Content-Length')) || 0;
    downloads.push(entry);
    showProgress();
    if (!response.body) return response;
    const counter = new TransformStream({
      transform(chunk, controller) {
        entry.loaded += chunk.byteLength;
        showProgress();
        controller.enqueue(chunk);
      },
    });
    return new Response(response.body.pipeThrough(counter), {
      status: response.status, statusText: response.statusText, headers: response.headers,
    });
  }

  // The three downloads start together (the page preloads them); each failure names
  // its file and status.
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

  // A module of one function with a memory.copy and an i8x16.splat: the features the
  // build compiles quenz.wasm for (QUENZ_WASM_FEATURES in CMakeLists.txt).
  const kFeatureProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0,  // magic, version 1
    1, 4, 1, 96, 0, 0,            // types: () -> ()
    3, 2, 1, 0,                   // one function of type 0
    5, 3, 1, 0, 0,                // a memory of no pages
    10, 19, 1, 17, 0,             // its code, no locals:
    65, 0, 65, 0, 65, 0, 252, 10, 0, 0,  // memory.copy(0, 0, 0)
    65, 0, 253, 15, 26, 11,       // drop(i8x16.splat(0)), end
  ]);

  // The module index.html chose and preloads: where the browser can suspend
  // WebAssembly for a promise (JSPI), the one built for it; else the one Asyncify
  // switches (host/web/CMakeLists.txt).
  const kModule = window.quenzModule ?? 'quenz';
  const kJspi = kModule === 'quenz-jspi';
  // The exports that can switch the program's fiber: with JSPI they give promises.
  const kSwitching = ['quenz_start', 'quenz_advance', 'quenz_cancel_seek'];

  // The module is compiled as it arrives, while the script and the data load.
  async function compile(response) {
    if (WebAssembly.compileStreaming && response.headers.get('Content-Type') === 'application/wasm')
      return WebAssembly.compileStreaming(response);
    return WebAssembly.compile(await response.arrayBuffer());
  }

  async function start() {
    if (location.protocol === 'file:') {
      fail('quenz needs a web server: opened as a file, the browser does not let the page load its module. '
        + 'Serve this folder (for example: python3 -m http.server, in it) and open the page from http://localhost:8000/.');
      return;
    }
    if (typeof WebAssembly !== 'object') {
      fail('This browser has no WebAssembly: quenz cannot run here.');
      return;
    }
    if (!WebAssembly.validate(kFeatureProbe)) {
      fail('This browser\'s WebAssembly lacks vector instructions or bulk memory, which quenz is built with: '
        + 'it needs Chrome or Edge 91, Firefox 89, Safari 16.4 or later.');
      return;
    }
    if (args.length > kMaxArgs) {
      fail(`quenz: the words of ?args= are ${args.length} characters long; the page takes at most ${kMaxArgs}`);
      return;
    }
    controls.hidden = false;
    loading.hidden = false;
    showProgress();
    const compiled = download(`${kModule}.wasm`).then((r) => compile(counted(r)));
    const data = download('quenz.dat').then((r) => counted(r).arrayBuffer());
    compiled.catch(() => {});
    data.catch(() => {});
    try {
      await loadScript(`${kModule}.js`);
      const bytes = new Uint8Array(await data);
      await compiled;
      loading.textContent = 'Starting quenz\u2026';
      module = await QuenzModule({
        page: hooks,
        instantiateWasm(imports, receive) {
          if (kJspi) {
            for (const space of Object.values(imports))
              for (const [name, f] of Object.entries(space)) if (f?.suspends) space[name] = new WebAssembly.Suspending(f);
          }
          compiled.then((wasm) => WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm)))
            .catch((e) => fail(e.message));
          return {};
        },
        print: (line) => console.log(line),
        printErr: (line) => console.warn(line),
        onAbort: (what) => fail(`quenz stopped: ${what}`),
      });
      module.FS.writeFile('/quenz.dat', bytes);
      if (kJspi) kSwitching.forEach((name, i) => { module[`_${name}`] = module.promising(module._quenz_switching(i)); });
      inspector = window.quenzInspector?.attach(module, status) ?? null;
      transport = window.quenzTransport?.attach(module, status) ?? null;
    } catch (e) {
      fail(e.message ?? String(e));
      return;
    }
    running = true;
    body.dataset.state = 'running';
    // The words go on the module's heap: its stack is far smaller than they may be.
    const size = module.lengthBytesUTF8(args) + 1;
    const words = module._malloc(size);
    module.stringToUTF8(args, words, size);
    try {
      await module._quenz_start(words, paced ? 1 : 0);
    } catch (e) {
      fail(`quenz stopped: ${e.message ?? e}`);
      return;
    } finally {
      module._free(words);
    }
    // The run ended at once (--help, a refused option) and the page was told.
    if (!running) return;
    // Frame 0 (or the frame --start showed) at once, before the machine goes on.
    refresh();
  }

  start();
})();
