// The page's inspector: the "Inspect" toggle and the panel beside the screen (under it
// on a narrow one). When on, the module attaches the inspector (host/inspector/reading.h)
// and, when the page has drawn a new frame, this reads what it found at that frame's end
// (quenz_inspection: JSON, and the pages' images from the module's memory) and draws it
// with canvases: both Mode X pages as the screen shows them and as the four planes hold
// them, the frame's 449 lines of beam with its events, the DAC, and in text mode the
// decoded cells and each scanline's text colour; a pixel or cell hovered or clicked in
// words (quenz_inspection_pixel): its address, byte, colour and the write behind it. It
// reads only; the machine runs as without it. While the run goes on it draws a frame at
// most every redrawMs of the reading (the module's, as the window's); the last one always.
// Switched on while paused, it has the frame on screen run again with it attached, so
// that it shows that frame at once.
//
// For tests: window.quenzPage.inspection is the last reading (parsed), or null.
'use strict';

window.quenzInspector = (() => {
  const PAGE_W = 320;
  const PAGE_H = 200;
  const CELLS_W = 720;
  const CELLS_H = 400;
  const LINE_SCALE = 1;
  const DAC_CELL = 14;
  const AXIS = 24;         // the beam's line numbers
  const BAR = 34;          // the beam's bar, its times inside
  const MARK = 18;         // a mark's line past the bar
  const BEAM_W = AXIS + BAR + MARK + 2 + 196;
  const PIT_HZ = 1193182;
  const GO_TO = 5;         // host/transport.h's Control::GoTo
  const PAUSE_RESUME = 0;
  const FRAME_FORWARD = 1;
  const NEXT_LINE = 12;    // Control::NextLine
  const DAC_BREAK = 4;     // host/breaks.h's Breaks::kDacEntry
  const LINE_BREAK = 128;  // Breaks::kLine
  const WRITE_BREAK = 256; // Breaks::kWrite
  const colours = {
    shown: '#50dc64', drawn: '#ff9628', restore: '#ffe63c', ball: '#3cdcff',
    retrace: '#e63ce6', raised: '#ff5050', entered: '#ff8c8c', rearmed: '#ffff50',
    written: '#50dcff', latched: '#50dc64', drawing: '#ff9628', stop: '#ff5050',
    ramps: ['#ff5a5a', '#5aff78', '#6e96ff'],
  };

  // pc/events.h's EventKind by number, and the groups the viewer tells apart.
  const K = {
    PortWrite: 0, DacWriteIndex: 1, DacEntry: 2, DacMask: 3, Misc: 4, Sequencer: 5, Graphics: 6, Crtc: 7,
    Attribute: 8, StartLatched: 9, ModeSet: 10, TimerControl: 11, TimerCount: 12, IrqRaised: 13, IrqEntered: 14,
    IrqAcknowledged: 15, StatusReads: 16, WindowCopy: 17, WindowFill: 18, WindowBytes: 19,
  };
  const GROUPS = [
    ['DAC entries', '#fff'], ['DAC index', '#a0a0a0'], ['Map Mask', '#3cdcff'], ['graphics regs', '#78a0ff'],
    ['start address', '#50dcff'], ['other CRTC', '#8cc8c8'], ['start latched', '#50dc64'], ['timer', '#ffff50'],
    ['IRQs', '#ff5050'], ['status polls', '#e63ce6'], ['drawing', '#ff9628'], ['other', '#b4b478'],
  ];
  function groupOf([kind, , , , , , index]) {
    switch (kind) {
      case K.DacEntry: return 0;
      case K.DacWriteIndex: case K.DacMask: return 1;
      case K.Sequencer: return index === 2 ? 2 : 11;
      case K.Graphics: return 3;
      case K.Crtc: return index === 0x0c || index === 0x0d ? 4 : 5;
      case K.StartLatched: return 6;
      case K.TimerControl: case K.TimerCount: return 7;
      case K.IrqRaised: case K.IrqEntered: case K.IrqAcknowledged: return 8;
      case K.StatusReads: return 9;
      case K.WindowCopy: case K.WindowFill: case K.WindowBytes: return 10;
      default: return 11;
    }
  }
  const h2 = (v) => v.toString(16).toUpperCase().padStart(2, '0') + 'h';
  // An event in words, with its place on the beam and its time into the frame.
  function eventWords([kind, line, dot, endLine, endDot, v, index, port, ms], frame) {
    const words = {
      [K.DacEntry]: () => `DAC entry ${index} = red ${(v >> 16) & 63}, green ${(v >> 8) & 63}, blue ${v & 63} (of 63)`,
      [K.DacWriteIndex]: () => `DAC write index = ${v}`,
      [K.DacMask]: () => `PEL mask = ${h2(v)}`,
      [K.Misc]: () => `Misc Output = ${h2(v)}`,
      [K.Sequencer]: () => index === 2 ? `Map Mask = ${h2(v)}: planes ${[0, 1, 2, 3].filter((p) => v & (1 << p)).join(' ')}`
        : `sequencer register ${h2(index)} = ${h2(v)}`,
      [K.Graphics]: () => index === 4 ? `Read Map Select = plane ${v & 3}` : `graphics register ${h2(index)} = ${h2(v)}`,
      [K.Crtc]: () => index === 0x0c || index === 0x0d ? `start address ${index === 0x0c ? 'high' : 'low'} byte = ${h2(v)}`
        : `CRTC register ${h2(index)} = ${h2(v)}`,
      [K.Attribute]: () => `attribute register ${h2(index)} = ${h2(v)}`,
      [K.StartLatched]: () => `start address ${v.toString(16).toUpperCase().padStart(4, '0')}h latched: the next frame scans from it`,
      [K.ModeSet]: () => `the BIOS set mode ${h2(index)}`,
      [K.TimerControl]: () => `timer control word ${h2(v)}`,
      [K.TimerCount]: () => `timer channel 0 loaded: ${v} clocks = ${(1193182 / (v || 65536)).toFixed(2)} Hz`,
      [K.IrqRaised]: () => `IRQ ${index} raised`,
      [K.IrqEntered]: () => `IRQ ${index} entered: the handler on vector ${h2(v)}`,
      [K.IrqAcknowledged]: () => `IRQ ${index} acknowledged (end of interrupt)`,
      [K.StatusReads]: () => `${v} reads of Input Status #1 in a row, all ${h2(index)}`,
      [K.WindowCopy]: () => `block copy: ${v} bytes from offset ${port.toString(16).toUpperCase()}h, Map Mask ${h2(index)}, until line ${endLine} dot ${endDot}`,
      [K.WindowFill]: () => `block fill: ${v} bytes from offset ${port.toString(16).toUpperCase()}h, Map Mask ${h2(index)}, until line ${endLine} dot ${endDot}`,
      [K.WindowBytes]: () => `${v} single stores from offset ${port.toString(16).toUpperCase()}h, Map Mask ${h2(index)}, until line ${endLine} dot ${endDot}`,
    }[kind];
    return `${words ? words() : `event ${kind}`}; line ${line}, dot ${dot}: ${ms.toFixed(3)} ms into frame ${frame}`;
  }

  function element(tag, props = {}, ...children) {
    const e = document.createElement(tag);
    Object.assign(e, props);
    e.append(...children);
    return e;
  }

  // Each picture is drawn off screen and handed to its canvas whole once drawn (show): a
  // 2D canvas on the page costs the browser a resource at every display refresh, drawn
  // or not, and the page's own picture makes one at every refresh. Where a browser has
  // no 2D OffscreenCanvas, the canvas is drawn on as it stands.
  const pictures = new WeakMap();  // canvas -> { pen, show }
  function canvas(width, height, label) {
    const c = element('canvas', { width, height });
    c.setAttribute('role', 'img');
    c.setAttribute('aria-label', label);
    const off = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height) : null;
    const pen = off?.getContext('2d');
    const renderer = pen ? c.getContext('bitmaprenderer') : null;
    pictures.set(c, renderer
      ? { pen, show: () => renderer.transferFromImageBitmap(off.transferToImageBitmap()) }
      : { pen: c.getContext('2d'), show: () => {} });
    return c;
  }
  const penOf = (c) => pictures.get(c).pen;
  const show = (c) => pictures.get(c).show();

  const hex4 = (v) => v.toString(16).toUpperCase().padStart(4, '0') + 'h';

  function attach(module, status) {
    const button = document.getElementById('inspect');
    const panel = document.getElementById('inspector');
    if (!button || !panel) return null;

    const pageViews = [0, 1].map((i) => {
      const title = element('h3');
      const which = i === 0 ? 'the page on screen as the beam scanned it' : "the other page as memory stands at the frame's end";
      const screen = canvas(PAGE_W, PAGE_H, `${which}, as the screen shows it`);
      const planes = canvas(PAGE_W, PAGE_H, `${which}, as the four planes hold it`);
      const figure = element('figure', { className: 'page' }, title,
        element('div', { className: 'pair' },
          element('div', {}, element('span', { className: 'caption', textContent: 'as the screen shows it' }), screen),
          element('div', {}, element('span', { className: 'caption planes' },
            ...[0, 1, 2, 3].map((p) => element('span', { textContent: `plane ${p}` }))), planes)));
      return { title, screen, planes, figure };
    });
    const cells = canvas(CELLS_W, CELLS_H, 'the text cells the credits screen decoded into');
    const cellsFigure = element('figure', { className: 'cells' },
      element('h3', { textContent: 'Text cells as the beam read them, in the standard colours' }),
      element('div', { className: 'scroller' }, cells));
    // The pixel (or cell) under the pointer, and the one clicked last, read again each frame.
    const pixelAbout = element('output', { className: 'pixel', textContent: 'hover a pixel or a cell for its address, byte and last write; click to keep it' });
    const keptAbout = element('output', { className: 'pixel kept' });
    keptAbout.hidden = true;
    const beam = canvas(BEAM_W, Math.ceil(449 * LINE_SCALE) + 2, 'the beam timeline of the frame');
    const beamHeading = element('h3', { textContent: 'Beam' });
    const beamAbout = element('output', { className: 'about', textContent: 'hover for a line' });
    const dac = canvas(16 * DAC_CELL, 16 * DAC_CELL, 'the 256 DAC entries');
    const dacAbout = element('output', { className: 'about', textContent: 'hover for an entry' });
    const dacHeading = element('h3', { textContent: 'DAC, 256 entries' });
    const EV_SX = 0.5;  // screen pixels per dot
    const events = canvas(Math.ceil(800 * EV_SX) + AXIS, 449, 'every device event of the frame at its line and dot');
    const eventsHeading = element('h3', { textContent: 'Events' });
    const eventsAbout = element('output', { className: 'about', textContent: 'hover for an event' });
    const before = element('input', { type: 'checkbox' });
    const filters = element('div', { className: 'filters' });
    const filterBoxes = GROUPS.map(([name, colour]) => {
      const box = element('input', { type: 'checkbox', checked: true });
      filters.append(element('label', { style: `color: ${colour}` }, box, ` ${name}`));
      box.addEventListener('change', () => status.inspection && drawEvents(status.inspection));
      return box;
    });
    before.addEventListener('change', () => status.inspection && drawEvents(status.inspection));
    // The breaks, the stop, and the buttons that go on from it (the keys' controls).
    const stopWords = element('output', { className: 'stop', textContent: '' });
    const breakBoxes = element('div', { className: 'breaks' });
    const dacEntry = element('input', { type: 'number', min: 0, max: 255, value: 7, className: 'entry' });
    dacEntry.setAttribute('aria-label', 'the DAC entry whose writes stop the run');
    const breakLine = element('input', { type: 'number', min: 0, max: 448, value: 200, className: 'entry' });
    breakLine.setAttribute('aria-label', 'the line whose start stops the run');
    const stepButton = element('button', { type: 'button', textContent: 'next scanline (Alt+L)', id: 'next-line' });
    const goButton = element('button', { type: 'button', textContent: 'go on (Alt+P)', id: 'go-on' });
    const endButton = element('button', { type: 'button', textContent: 'end the frame (Alt+F)', id: 'end-frame' });
    stepButton.addEventListener('click', () => module._quenz_control(NEXT_LINE, 0));
    goButton.addEventListener('click', () => module._quenz_control(PAUSE_RESUME, 0));
    endButton.addEventListener('click', () => module._quenz_control(FRAME_FORWARD, 0));
    let kinds = [];  // [bit, name, words, checkbox], from the module's list
    // The write break's byte, [plane, offset]: the kept pixel's, taken when its box is
    // ticked or another pixel is kept, then a byte of memory whichever page is on show.
    let watched = null;
    const watchedWords = element('span', { className: 'watched' });
    const keptByte = () => {
      const at = kept ? module._quenz_inspection_byte(...kept) : -1;
      return at >= 0 ? [at >> 16, at & 0xffff] : null;
    };
    function sendBreaks(event) {
      const writeBox = kinds.find(([bit]) => bit === WRITE_BREAK)?.[3];
      if (writeBox?.checked && (!watched || event?.target === writeBox)) watched = keptByte();
      if (writeBox && !watched) writeBox.checked = false;
      const on = kinds.reduce((bits, [bit, , , box]) => (box.checked ? bits | bit : bits), 0);
      const entry = Math.min(255, Math.max(0, Math.trunc(Number(dacEntry.value)) || 0));
      const line = Math.min(448, Math.max(0, Math.trunc(Number(breakLine.value)) || 0));
      const [plane, offset] = watched ?? [0, 0];
      module._quenz_set_breaks(on, entry, line, plane, offset);
    }
    dacEntry.addEventListener('change', sendBreaks);
    breakLine.addEventListener('change', sendBreaks);
    // The write break's box: only with a pixel kept (or its byte watched already).
    function showWatch(f) {
      const writing = (f.breaks.on & WRITE_BREAK) !== 0;
      const keptPixel = !f.text && kept && kept[0] < 4;
      const writeBox = kinds.find(([bit]) => bit === WRITE_BREAK)?.[3];
      if (writeBox) writeBox.disabled = !writing && !keptPixel;
      const what = writing ? `: A000:${hex4(f.breaks.offset)} plane ${f.breaks.plane}`
        : keptPixel ? '' : '(click a pixel to keep it)';
      if (watchedWords.textContent !== what) watchedWords.textContent = what;
    }
    function drawStop(f) {
      if (!kinds.length) {
        kinds = f.breakKinds.map(([bit, name, words]) => {
          const box = element('input', { type: 'checkbox' });
          box.dataset.break = name;
          box.addEventListener('change', sendBreaks);
          const label = element('label', {}, box, ` ${bit === DAC_BREAK ? 'DAC entry' : words}`);
          if (bit === DAC_BREAK) label.append(' ', dacEntry, ' written');
          if (bit === LINE_BREAK) label.append(' ', breakLine);
          if (bit === WRITE_BREAK) label.append(' ', watchedWords);
          breakBoxes.append(label);
          return [bit, name, words, box];
        });
      }
      for (const [bit, , , box] of kinds) box.checked = (f.breaks.on & bit) !== 0;
      if (f.breaks.on & WRITE_BREAK) watched = [f.breaks.plane, f.breaks.offset];
      showWatch(f);
      if (document.activeElement !== dacEntry) dacEntry.value = String(f.breaks.dacEntry);
      if (document.activeElement !== breakLine) breakLine.value = String(f.breaks.line);
      stopWords.textContent = f.stop ? f.stop.words : '';
      endButton.hidden = !f.stop;
    }
    const counters = element('dl', { className: 'counters' });
    const legend = element('p', { className: 'legend' });
    const key = (colour, words) => `<span style="color:${colour}">${words}</span>`;
    const pictureLegend =
      `${key(colours.shown, 'displayed page')}: its start address latched at the last retrace · ` +
      `${key(colours.drawn, 'drawn page')}: shown from the next · ${key(colours.restore, 'restored band')} · ` +
      `${key(colours.ball, 'balls drawn over it')} · `;
    const beamLegend = `${key(colours.retrace, 'vertical retrace')} · ${key(colours.drawing, 'the program drawing the next frame')}`;
    panel.append(
      element('div', { className: 'screens' }, ...pageViews.map((v) => v.figure), cellsFigure, pixelAbout, keptAbout),
      element('div', { className: 'side' },
        element('figure', { style: `--width: ${events.width}px`, className: 'stops' },
          element('h3', { textContent: 'Stop when it happens (inside the frame)' }), breakBoxes,
          element('div', {}, stepButton, goButton, endButton), stopWords),
        element('figure', { style: `--width: ${beam.width}px` }, beamHeading, beam, beamAbout),
        element('figure', { style: `--width: ${Math.max(dac.width, 280)}px` }, dacHeading, dac, dacAbout, counters),
        element('figure', { style: `--width: ${events.width}px` }, eventsHeading,
          element('label', {}, before, ' the frame before'), events, eventsAbout, filters)),
      legend);

    let on = false;
    status.inspection = null;
    function set(value) {
      on = value;
      button.setAttribute('aria-pressed', String(on));
      panel.hidden = !on;
      document.body.dataset.inspect = on ? 'on' : 'off';
      module._quenz_inspect(on ? 1 : 0);
      if (!on) status.inspection = null;
      // Paused, no frame ends to read: the frame on screen is run to again, with the
      // inspector attached for the frames before it.
      else if (module._quenz_paused() && module._quenz_frames() > 0) module._quenz_control(GO_TO, module._quenz_frames() - 1);
    }
    button.addEventListener('click', () => set(!on));
    set(false);

    function putImage(target, which, width, height) {
      const at = module._quenz_inspection_image(which);
      if (!at) return;
      const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, at, width * height * 4);
      penOf(target).putImageData(new ImageData(pixels, width, height), 0, 0);
    }

    function drawPages(f) {
      // The page on show first, as the beam scanned it; then the other as memory stands.
      const other = f.drawnPage ?? f.pages.find((p) => p !== f.shownPage);
      pageViews.forEach((v, i) => {
        const page = i === 0 ? f.shownPage : other;
        const shown = i === 0;
        const drawn = !shown && f.drawnPage === page;
        const latched = f.startLatched.find(([, , value]) => value === page);
        const title = f.stop ? (shown ? f.stop.onScreen : f.stop.memory) : `Page ${hex4(page)} ` + (shown
          ? (f.scanned ? 'on screen in this frame, as the beam scanned it' : "on screen, memory at the frame's end")
          : (drawn ? "drawn, memory at the frame's end" : "memory at the frame's end") +
            (latched ? `; latched at line ${latched[0]}, on screen from the next frame` : ''));
        if (v.title.textContent !== title) v.title.textContent = title;
        v.title.style.color = shown ? colours.shown : drawn ? colours.drawn : '';
        v.screen.style.outlineColor = shown ? colours.shown : drawn ? colours.drawn : 'transparent';
        putImage(v.screen, i, PAGE_W, PAGE_H);
        putImage(v.planes, 2 + i, PAGE_W, PAGE_H);
        const s = penOf(v.screen);
        const p = penOf(v.planes);
        s.lineWidth = p.lineWidth = 1;
        p.strokeStyle = 'rgba(255,255,255,0.6)';
        for (let plane = 1; plane < 4; ++plane) p.strokeRect(plane * 80 - 0.5, -1, 0, PAGE_H + 2);
        if (!shown) drawBoxes(f, page, s, p);  // the boxes are of memory at the frame's end (at a stop: now)
        show(v.screen);
        show(v.planes);
      });
    }

    // The restored band and the balls over it, boxed on page `page`'s pictures.
    function drawBoxes(f, page, s, p) {
      for (const [pg, x0, y0, x1, y1] of f.restored) {
        if (pg !== page) continue;
        s.strokeStyle = p.strokeStyle = colours.restore;
        s.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
        p.strokeRect(0.5, y0 + 0.5, PAGE_W - 1, y1 - y0 - 1);
      }
      for (const [pg, x0, y0, x1, y1] of f.balls) {
        if (pg !== page) continue;
        s.strokeStyle = p.strokeStyle = colours.ball;
        s.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
        for (let plane = 0; plane < 4; ++plane)
          p.strokeRect(plane * 80 + Math.floor(x0 / 4) + 0.5, y0 + 0.5, Math.ceil(x1 / 4) - Math.floor(x0 / 4) - 1, y1 - y0 - 1);
      }
    }

    // The marks' words; each one's line and dot are in the hover.
    function marksOf(f) {
      const marks = [];
      const add = (list, colour, label) =>
        list.forEach(([line, dot, value], i) => marks.push({ line, dot, colour, text: label(value, i) }));
      add(f.timerRaised, colours.raised, () => 'IRQ 0 raised');
      add(f.timerEntered, colours.entered, () => 'IRQ 0 entered');
      add(f.timerRearmed, colours.rearmed, (v) => `timer ${v} clocks = ${(PIT_HZ / (v || 65536)).toFixed(1)} Hz`);
      // The program writes the high byte, then the low one: two marks a flip.
      add(f.startWritten, colours.written, (v, i) => i % 2 === 0
        ? `start high byte = ${(v >> 8).toString(16).toUpperCase().padStart(2, '0')}h`
        : `start low byte = ${(v & 0xff).toString(16).toUpperCase().padStart(2, '0')}h`);
      add(f.startLatched, colours.latched, (v) => `start ${hex4(v)} latched`);
      marks.sort((a, b) => a.line - b.line || a.dot - b.dot);
      return marks;
    }

    function lineUs(f) {
      return f.dotsPerLine * 1e6 / f.dotClockHz;
    }

    function drawBeam(f) {
      const c = penOf(beam);
      const y = (line, dot = 0) => 1 + (line + dot / f.dotsPerLine) * LINE_SCALE;
      const us = lineUs(f);
      beamHeading.textContent = `Beam, frame ${f.frame}` + (f.stop ? ` so far, to line ${f.stop.linesSoFar - 1}` : '') +
        `: ${f.lines} lines of ${us.toFixed(2)} µs (axis: line, ms in the bar)`;
      c.clearRect(0, 0, beam.width, beam.height);
      const x = AXIS;
      c.fillStyle = '#464650';
      c.fillRect(x, y(0), BAR, y(f.displayLines) - y(0));
      c.fillStyle = '#1e1e24';
      c.fillRect(x, y(f.displayLines), BAR, y(f.lines) - y(f.displayLines));
      c.fillStyle = colours.retrace;
      c.fillRect(x, y(f.retraceStart), BAR, y(f.retraceEnd) - y(f.retraceStart));
      c.font = '11px monospace';
      c.textBaseline = 'top';
      for (let line = 0; line < f.lines; line += 100) {
        c.fillStyle = '#ccc';
        c.fillRect(x - 4, y(line), 4, 1);
        c.fillText(String(line), 0, y(line));
        c.fillStyle = '#eee';
        c.fillText((line * us / 1000).toFixed(1), x + 2, y(line));
      }
      c.fillStyle = colours.drawing;
      for (const [first, last] of f.drawing) c.fillRect(x + BAR + 4, y(first), 10, y(last + 1) - y(first));
      if (f.text && f.strip.length) {
        for (let line = 0; line < f.strip.length; ++line) {
          c.fillStyle = '#' + f.strip[line].toString(16).padStart(6, '0');
          c.fillRect(x + BAR + 4, y(line), 10, LINE_SCALE + 0.5);
        }
      }
      let labelY = -20;
      for (const m of marksOf(f)) {
        const my = y(m.line, m.dot);
        c.strokeStyle = c.fillStyle = m.colour;
        c.lineWidth = 2;
        c.beginPath();
        c.moveTo(x, my);
        c.lineTo(x + BAR + MARK, my);
        c.stroke();
        labelY = Math.max(labelY + 13, my - 6);
        c.fillText(m.text, x + BAR + MARK + 2, labelY);
      }
      if (f.stop) {
        // Below the stop the beam has not been yet in this frame: the strip there is
        // the frame before's.
        c.fillStyle = 'rgba(0,0,0,0.6)';
        c.fillRect(x, y(f.stop.linesSoFar), BAR + 14, y(f.lines) - y(f.stop.linesSoFar));
        c.strokeStyle = colours.stop;
        c.lineWidth = 2;
        c.beginPath();
        // Where the run stands: a transfer's event may have begun in the frame before.
        c.moveTo(x - 4, y(f.stop.linesSoFar - 1, f.stop.beamDot));
        c.lineTo(x + BAR + MARK, y(f.stop.linesSoFar - 1, f.stop.beamDot));
        c.stroke();
      }
      show(beam);
    }

    // The line under the pointer: its time, the marks on it, the drawing over it.
    function aboutLine(f, line) {
      const words = [`line ${line}, ${(line * lineUs(f) / 1000).toFixed(3)} ms into the frame`];
      for (const m of marksOf(f)) if (m.line === line) words.push(`${m.text} at dot ${m.dot}`);
      for (const [first, last, , endsAfter, goesOn, page] of f.drawing) {
        if (line < first || line > last) continue;
        words.push(`drawing page ${hex4(page)}: lines ${first} to ${last}` +
          (endsAfter ? ' (goes on into the next frame)' : goesOn ? ' (still drawing at the stop)' : ''));
      }
      if (f.stop && line >= f.stop.linesSoFar) words.push('not scanned yet in this frame: the frame before\'s');
      if (f.text && line < f.strip.length) words.push(`DAC entry ${f.textDacIndex}: #${f.strip[line].toString(16).padStart(6, '0')}`);
      return words.join('; ');
    }

    // Every event of the frame (or the one before) at its line and dot on the whole
    // raster, 449 lines of 800 dots, the blanking shaded; a filter per kind.
    function drawEvents(f) {
      const list = before.checked ? f.eventsBefore : f.events;
      const c = penOf(events);
      c.clearRect(0, 0, events.width, events.height);
      const x0 = AXIS;
      c.fillStyle = '#1e1e24';
      c.fillRect(x0, 0, f.dotsPerLine * EV_SX, f.lines);
      c.fillStyle = '#3c3c46';
      c.fillRect(x0, 0, 640 * EV_SX, f.displayLines);
      c.font = '11px monospace';
      c.textBaseline = 'top';
      for (let line = 0; line < f.lines; line += 100) {
        c.fillStyle = '#ccc';
        c.fillText(String(line), 0, line);
        c.fillStyle = '#999';
        c.fillText(`${(line * lineUs(f) / 1000).toFixed(1)} ms`, x0 + 2, line);
      }
      const counts = GROUPS.map(() => 0);
      for (const e of list) {
        const g = groupOf(e);
        ++counts[g];
        if (!filterBoxes[g].checked) continue;
        const [, line, dot, endLine, endDot, value] = e;
        c.fillStyle = GROUPS[g][1];
        if (g === 10) {
          for (let l = line; l <= Math.min(endLine, f.lines - 1); ++l) {
            const a = l === line ? dot : 0;
            const b = l === endLine ? endDot : f.dotsPerLine;
            c.fillRect(x0 + a * EV_SX, l, Math.max((b - a) * EV_SX, 1), 1);
          }
        } else if (g === 9) {
          c.globalAlpha = Math.min(1, 0.15 + value / 32);
          c.fillRect(x0 + dot * EV_SX, line, 2, 1);
          c.globalAlpha = 1;
        } else {
          c.fillRect(x0 + dot * EV_SX - 1, line - 1, 3, 3);
        }
      }
      if (f.stop && !before.checked) {
        // The beam where the run stands: a line across the raster, a ring at the dot.
        c.strokeStyle = '#ff5050';
        c.lineWidth = 1;
        c.beginPath();
        c.moveTo(x0, f.stop.line + 0.5);
        c.lineTo(x0 + f.dotsPerLine * EV_SX, f.stop.line + 0.5);
        c.stroke();
        c.lineWidth = 2;
        c.beginPath();
        c.arc(x0 + f.stop.dot * EV_SX, f.stop.line, 5, 0, 2 * Math.PI);
        c.stroke();
      }
      show(events);
      filterBoxes.forEach((box, g) => {
        const label = box.parentElement.lastChild;
        const words = ` ${GROUPS[g][0]} ${counts[g]}`;
        if (label.textContent !== words) label.textContent = words;
      });
      eventsHeading.textContent = `Events of frame ${before.checked ? f.eventsBeforeFrame : f.eventsFrame}: ${list.length}` +
        (f.stop && !before.checked ? ' so far' : '');
    }

    // The DAC image row `row` of the frame on show was scanned with (the frame end's
    // without a scan), as 768 values 0-63.
    function dacOfRow(f, row) {
      const at = module._quenz_inspection_dac(row);
      return at ? Array.from(new Uint8Array(module.HEAPU8.buffer, at, 768)) : f.dac;
    }

    let dacRow = 0;   // the row whose DAC is shown
    let drawnStop = '';  // the stop drawn last, if any
    let shownDac = null;
    let dacDrawn = '';  // what the DAC's cells show
    function drawDac(f, row = dacRow) {
      dacRow = row;
      shownDac = dacOfRow(f, row);
      const line = f.text ? row : row * f.scanlinesPerRow;
      const heading = f.scanned ? `DAC as line ${line} saw it (hover the picture or the beam for another)`
        : f.stop ? 'DAC now, at the stop' : "DAC at the frame's end";
      if (dacHeading.textContent !== heading) dacHeading.textContent = heading;
      // Most frames leave the DAC as it was: its 256 cells are drawn again only when
      // something in them changed.
      const key = `${f.text ? '' : f.ramps.join()} ${shownDac.join()}`;
      if (key === dacDrawn) return;
      dacDrawn = key;
      const c = penOf(dac);
      c.clearRect(0, 0, dac.width, dac.height);
      const wide = (v) => (v << 2) | (v >> 4);
      for (let i = 0; i < 256; ++i) {
        const x = (i % 16) * DAC_CELL;
        const y = Math.floor(i / 16) * DAC_CELL;
        c.fillStyle = `rgb(${wide(shownDac[i * 3])},${wide(shownDac[i * 3 + 1])},${wide(shownDac[i * 3 + 2])})`;
        c.fillRect(x + 1, y + 1, DAC_CELL - 2, DAC_CELL - 2);
        if (!f.text) f.ramps.forEach((start, r) => {  // the ramps are the pictures'
          if (i < start || i >= start + f.rampLength) return;
          c.strokeStyle = colours.ramps[r];
          c.strokeRect(x + 0.5, y + 0.5, DAC_CELL - 1, DAC_CELL - 1);
        });
      }
      show(dac);
    }

    function aboutEntry(f, i) {
      const [r, g, b] = [0, 1, 2].map((c) => (shownDac ?? f.dac)[i * 3 + c]);
      const ramp = f.text ? -1 : f.ramps.findIndex((s) => i >= s && i < s + f.rampLength);
      return `entry ${i} (${i.toString(16).toUpperCase().padStart(2, '0')}h): red ${r}, green ${g}, blue ${b} of 63` +
        (ramp >= 0 ? `, ball ramp ${f.ramps[ramp]} to ${f.ramps[ramp] + f.rampLength - 1}` : '');
    }

    // Hover and touch: the entry or the line under the pointer, in words under the canvas.
    function hover(target, about, words) {
      target.addEventListener('pointermove', (event) => {
        const f = status.inspection;
        if (!f) return;
        const box = target.getBoundingClientRect();
        const x = (event.clientX - box.left) * target.width / box.width;
        const y = (event.clientY - box.top) * target.height / box.height;
        const text = words(f, x, y);
        if (text) about.textContent = text;
      });
    }
    hover(dac, dacAbout, (f, x, y) => {
      const cx = Math.floor(x / DAC_CELL);
      const cy = Math.floor(y / DAC_CELL);
      return cx >= 0 && cx < 16 && cy >= 0 && cy < 16 ? aboutEntry(f, cy * 16 + cx) : '';
    });
    hover(beam, beamAbout, (f, x, y) => {
      const line = Math.floor((y - 1) / LINE_SCALE);
      if (line >= 0 && line < f.displayLines) followRow(f, f.text ? line : Math.floor(line / f.scanlinesPerRow));
      return line >= 0 && line < f.lines ? aboutLine(f, line) : '';
    });
    hover(events, eventsAbout, (f, x, y) => {
      const list = before.checked ? f.eventsBefore : f.events;
      let best = null;
      let distance = 4;
      for (const e of list) {
        if (!filterBoxes[groupOf(e)].checked) continue;
        const d = Math.max(Math.abs(AXIS + e[2] * EV_SX - x), Math.abs(e[1] - y));
        if (d < distance) [best, distance] = [e, d];
      }
      if (best) return eventWords(best, before.checked ? f.eventsBeforeFrame : f.eventsFrame);
      const line = Math.floor(y);
      const dot = Math.floor((x - AXIS) / EV_SX);
      return line >= 0 && line < f.lines && dot >= 0 ? `line ${line}, dot ${dot}: ${((line + dot / f.dotsPerLine) * lineUs(f) / 1000).toFixed(3)} ms into the frame` : '';
    });
    // The DAC follows the row under the pointer on the picture on show.
    function followRow(f, row) {
      if (row !== dacRow) drawDac(f, row);
    }
    for (const target of [pageViews[0].screen, pageViews[0].planes, cells]) {
      target.addEventListener('pointermove', (event) => {
        const f = status.inspection;
        if (!f) return;
        const box = target.getBoundingClientRect();
        const row = Math.floor((event.clientY - box.top) * target.height / box.height);
        if (row >= 0 && row < target.height) followRow(f, row);
      });
    }

    // Image `which` of the module's (0, 1 the pages, 2, 3 their planes, 4 the cells).
    const pixelTargets = [[pageViews[0].screen, 0], [pageViews[1].screen, 1], [pageViews[0].planes, 2],
      [pageViews[1].planes, 3], [cells, 4]];
    let kept = null;
    const pixelWords = ([which, x, y]) => module.UTF8ToString(module._quenz_inspection_pixel(which, x, y)).trim();
    function showKept() {
      keptAbout.hidden = !kept;
      const words = kept ? `kept (click another to change): ${pixelWords(kept)}` : '';
      if (kept && words !== keptAbout.textContent) keptAbout.textContent = words;
    }
    for (const [target, which] of pixelTargets) {
      const at = (event) => {
        const box = target.getBoundingClientRect();
        return [which, Math.floor((event.clientX - box.left) * target.width / box.width),
          Math.floor((event.clientY - box.top) * target.height / box.height)];
      };
      target.addEventListener('pointermove', (event) => {
        if (!status.inspection) return;
        const text = pixelWords(at(event));
        if (text) pixelAbout.textContent = text;
      });
      target.addEventListener('click', (event) => {
        if (!status.inspection) return;
        kept = at(event);
        showKept();
        showWatch(status.inspection);
        // The write break follows the pixel kept.
        if ((status.inspection.breaks.on & WRITE_BREAK) && which < 4) {
          watched = keptByte();
          sendBreaks();
        }
      });
    }

    function drawCounters(f) {
      const rows = [
        ['display frame', String(f.frame)],
        ['machine time', `${f.nowMs.toFixed(3)} ms`],
        ['IRQ 0 raised / handler entered', `${f.irqsRaised} / ${f.handlerEntries}`],
        ['timer re-armed / start address bytes written', `${f.rearms} / ${f.startWrites}`],
        ['keys in the BIOS buffer', f.keys.length ? f.keys.map(hex4).join(' ') : 'none'],
        ['CPU', `${f.cpu}: port ${f.portAccessNs} ns, video memory ${f.memoryAccessNs} ns, BIOS/DOS call ${f.serviceCallNs} ns`],
      ];
      if (!f.text) rows.push(['ball ramps', f.ramps.map((s) => `${s} to ${s + f.rampLength - 1}`).join(', ')]);
      if (f.text) rows.push(['text colour', `attribute 7 shows DAC entry ${f.textDacIndex}`]);
      // Only the values that changed are written: each new text lays the panel out again.
      const names = rows.map(([k]) => k).join('\n');
      if (names !== counterNames) {
        counterNames = names;
        counters.replaceChildren(...rows.flatMap(([k, v]) => [element('dt', { textContent: k }), element('dd', { textContent: v })]));
        return;
      }
      rows.forEach(([, v], i) => {
        const dd = counters.children[2 * i + 1];
        if (dd.textContent !== v) dd.textContent = v;
      });
    }
    let counterNames = '';

    let drawnAt = -Infinity;
    let drawMs = 0;  // the module's interval, known from the first reading on
    let later = 0;
    let legendWords = '';
    // Called when the page has drawn a new frame: drawn now, or the newest one when
    // redrawMs have passed since the last.
    function draw() {
      if (!on || later) return;
      const wait = drawnAt + drawMs - performance.now();
      if (wait > 0) {
        later = setTimeout(() => { later = 0; draw(); }, wait);
        return;
      }
      const json = module.UTF8ToString(module._quenz_inspection());
      if (!json) return;
      drawnAt = performance.now();
      const f = JSON.parse(json);
      drawMs = f.redrawMs;
      status.inspection = f;
      for (const v of pageViews) v.figure.hidden = f.text;
      cellsFigure.hidden = !f.text;
      if (f.text) {
        putImage(cells, 4, CELLS_W, CELLS_H);
        show(cells);
      } else {
        drawPages(f);
      }
      drawBeam(f);
      // At a new stop the DAC is the one the beam is scanning with.
      const stopAt = f.stop ? `${f.stop.frame} ${f.stop.line} ${f.stop.dot}` : '';
      if (stopAt !== drawnStop) {
        drawnStop = stopAt;
        if (f.stop) dacRow = Math.max(f.stop.rowsSoFar - 1, 0);
      }
      drawDac(f);
      drawEvents(f);
      drawStop(f);
      drawCounters(f);
      showKept();
      const words = (f.text ? '' : pictureLegend) + beamLegend;
      if (words !== legendWords) legend.innerHTML = legendWords = words;
    }

    return { draw, toggle: () => set(!on), get on() { return on; } };
  }

  return { attach };
})();
