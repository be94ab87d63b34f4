// The page's inspector: the "Inspect" toggle and the panel beside the screen (under it
// on a narrow one). When on, the module attaches the inspector (host/inspector/reading.h)
// and, when the page has drawn a new frame, this reads what it found at that frame's end
// (quenz_inspection: JSON, and the pages' images from the module's memory) and draws it
// with canvases: both Mode X pages as the screen shows them and as the four planes hold
// them, the frame's 449 lines of beam with its events, the DAC, and in text mode the
// decoded cells and each scanline's text colour. It reads only; the machine runs as
// without it. While the run goes on it draws a frame at most every DRAW_MS (nobody reads
// 60 a second); the last one always. Switched on while paused, it has the frame on
// screen run again with it attached, so that it shows that frame at once.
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
  const DRAW_MS = 80;
  const AXIS = 24;         // the beam's line numbers
  const BAR = 34;          // the beam's bar, its times inside
  const MARK = 18;         // a mark's line past the bar
  const BEAM_W = AXIS + BAR + MARK + 2 + 196;
  const PIT_HZ = 1193182;
  const GO_TO = 5;         // host/transport.h's Control::GoTo
  const colours = {
    shown: '#50dc64', drawn: '#ff9628', restore: '#ffe63c', ball: '#3cdcff',
    retrace: '#e63ce6', raised: '#ff5050', entered: '#ff8c8c', rearmed: '#ffff50',
    written: '#50dcff', latched: '#50dc64', drawing: '#ff9628',
    ramps: ['#ff5a5a', '#5aff78', '#6e96ff'],
  };

  function element(tag, props = {}, ...children) {
    const e = document.createElement(tag);
    Object.assign(e, props);
    e.append(...children);
    return e;
  }

  function canvas(width, height, label) {
    const c = element('canvas', { width, height });
    c.setAttribute('role', 'img');
    c.setAttribute('aria-label', label);
    return c;
  }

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
    const beam = canvas(BEAM_W, Math.ceil(449 * LINE_SCALE) + 2, 'the beam timeline of the frame');
    const beamHeading = element('h3', { textContent: 'Beam' });
    const beamAbout = element('output', { className: 'about', textContent: 'hover for a line' });
    const dac = canvas(16 * DAC_CELL, 16 * DAC_CELL, 'the 256 DAC entries');
    const dacAbout = element('output', { className: 'about', textContent: 'hover for an entry' });
    const dacHeading = element('h3', { textContent: 'DAC, 256 entries' });
    const counters = element('dl', { className: 'counters' });
    const legend = element('p', { className: 'legend' });
    const key = (colour, words) => `<span style="color:${colour}">${words}</span>`;
    const pictureLegend =
      `${key(colours.shown, 'displayed page')}: its start address latched at the last retrace · ` +
      `${key(colours.drawn, 'drawn page')}: shown from the next · ${key(colours.restore, 'restored band')} · ` +
      `${key(colours.ball, 'balls drawn over it')} · `;
    const beamLegend = `${key(colours.retrace, 'vertical retrace')} · ${key(colours.drawing, 'the program drawing the next frame')}`;
    panel.append(
      element('div', { className: 'screens' }, ...pageViews.map((v) => v.figure), cellsFigure),
      element('div', { className: 'side' },
        element('figure', { style: `--width: ${beam.width}px` }, beamHeading, beam, beamAbout),
        element('figure', { style: `--width: ${Math.max(dac.width, 280)}px` }, dacHeading, dac, dacAbout, counters)),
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
      target.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
    }

    function drawPages(f) {
      // The page on show first, as the beam scanned it; then the other as memory stands.
      const other = f.drawnPage ?? f.pages.find((p) => p !== f.shownPage);
      pageViews.forEach((v, i) => {
        const page = i === 0 ? f.shownPage : other;
        const shown = i === 0;
        const drawn = !shown && f.drawnPage === page;
        const latched = f.startLatched.find(([, , value]) => value === page);
        v.title.textContent = `Page ${hex4(page)} ` + (shown
          ? (f.scanned ? 'on screen in this frame, as the beam scanned it' : "on screen, memory at the frame's end")
          : (drawn ? "drawn, memory at the frame's end" : "memory at the frame's end") +
            (latched ? `; latched at line ${latched[0]}, on screen from the next frame` : ''));
        v.title.style.color = shown ? colours.shown : drawn ? colours.drawn : '';
        v.screen.style.outlineColor = shown ? colours.shown : drawn ? colours.drawn : 'transparent';
        putImage(v.screen, i, PAGE_W, PAGE_H);
        putImage(v.planes, 2 + i, PAGE_W, PAGE_H);
        const s = v.screen.getContext('2d');
        const p = v.planes.getContext('2d');
        s.lineWidth = p.lineWidth = 1;
        p.strokeStyle = 'rgba(255,255,255,0.6)';
        for (let plane = 1; plane < 4; ++plane) p.strokeRect(plane * 80 - 0.5, -1, 0, PAGE_H + 2);
        if (shown) return;  // the boxes are of memory at the frame's end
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
      });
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
      const c = beam.getContext('2d');
      const y = (line, dot = 0) => 1 + (line + dot / f.dotsPerLine) * LINE_SCALE;
      const us = lineUs(f);
      beamHeading.textContent = `Beam, frame ${f.frame}: ${f.lines} lines of ${us.toFixed(2)} µs (axis: line, ms in the bar)`;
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
    }

    // The line under the pointer: its time, the marks on it, the drawing over it.
    function aboutLine(f, line) {
      const words = [`line ${line}, ${(line * lineUs(f) / 1000).toFixed(3)} ms into the frame`];
      for (const m of marksOf(f)) if (m.line === line) words.push(`${m.text} at dot ${m.dot}`);
      for (const [first, last] of f.drawing) if (line >= first && line <= last) words.push(`drawing: lines ${first} to ${last}`);
      if (f.text && line < f.strip.length) words.push(`DAC entry ${f.textDacIndex}: #${f.strip[line].toString(16).padStart(6, '0')}`);
      return words.join('; ');
    }

    // The DAC image row `row` of the frame on show was scanned with (the frame end's
    // without a scan), as 768 values 0-63.
    function dacOfRow(f, row) {
      const at = module._quenz_inspection_dac(row);
      return at ? Array.from(new Uint8Array(module.HEAPU8.buffer, at, 768)) : f.dac;
    }

    let dacRow = 0;   // the row whose DAC is shown
    let shownDac = null;
    function drawDac(f, row = dacRow) {
      dacRow = row;
      shownDac = dacOfRow(f, row);
      const line = f.text ? row : row * f.scanlinesPerRow;
      dacHeading.textContent = f.scanned ? `DAC as line ${line} saw it (hover the picture or the beam for another)`
        : "DAC at the frame's end";
      const c = dac.getContext('2d');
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
      counters.replaceChildren(...rows.flatMap(([k, v]) => [element('dt', { textContent: k }), element('dd', { textContent: v })]));
    }

    let drawnAt = -Infinity;
    let later = 0;
    // Called when the page has drawn a new frame: drawn now, or the newest one when
    // DRAW_MS have passed since the last.
    function draw() {
      if (!on || later) return;
      const wait = drawnAt + DRAW_MS - performance.now();
      if (wait > 0) {
        later = setTimeout(() => { later = 0; draw(); }, wait);
        return;
      }
      const json = module.UTF8ToString(module._quenz_inspection());
      if (!json) return;
      drawnAt = performance.now();
      const f = JSON.parse(json);
      status.inspection = f;
      for (const v of pageViews) v.figure.hidden = f.text;
      cellsFigure.hidden = !f.text;
      if (f.text) putImage(cells, 4, CELLS_W, CELLS_H);
      else drawPages(f);
      drawBeam(f);
      drawDac(f);
      drawCounters(f);
      legend.innerHTML = (f.text ? '' : pictureLegend) + beamLegend;
    }

    return { draw, toggle: () => set(!on), get on() { return on; } };
  }

  return { attach };
})();
