// The page's inspector: the "Inspect" toggle and the panel under the screen. When on,
// the module attaches the machine's inspector (pc/inspect.h) and, each time the page
// draws a new frame, this reads what it found at that frame's end (quenz_inspection:
// JSON, and the pages' images from the module's memory) and draws it with canvases:
// both Mode X pages as the screen shows them and as the four planes hold them, the
// frame's 449 lines of beam with its events, the DAC, and in text mode the decoded
// cells and each scanline's text colour. It reads only; the machine runs as without it.
//
// For tests: window.quenzPage.inspection is the last reading (parsed), or null.
'use strict';

window.quenzInspector = (() => {
  const PAGE_W = 320;
  const PAGE_H = 200;
  const CELLS_W = 720;
  const CELLS_H = 400;
  const LINE_SCALE = 1.5;
  const DAC_CELL = 14;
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
      const screen = canvas(PAGE_W, PAGE_H, `page ${i} as the screen shows it`);
      const planes = canvas(PAGE_W, PAGE_H, `page ${i} as the four planes hold it`);
      const figure = element('figure', { className: 'page' }, title,
        element('div', { className: 'pair' },
          element('div', {}, element('span', { className: 'caption', textContent: 'as the screen shows it' }), screen),
          element('div', {}, element('span', { className: 'caption', textContent: 'as the four planes hold it' }), planes)));
      return { title, screen, planes, figure };
    });
    const cells = canvas(CELLS_W, CELLS_H, 'the text cells the credits screen decoded into');
    const cellsFigure = element('figure', { className: 'cells' },
      element('h3', { textContent: 'Text cells as the decoder wrote them, in the standard colours' }), cells);
    const beam = canvas(300, Math.ceil(449 * LINE_SCALE) + 2, 'the beam timeline of the frame');
    const dac = canvas(16 * DAC_CELL, 16 * DAC_CELL, 'the 256 DAC entries');
    const counters = element('dl', { className: 'counters' });
    const legend = element('p', { className: 'legend' });
    legend.innerHTML =
      `<span style="color:${colours.shown}">displayed page</span> · <span style="color:${colours.drawn}">drawn page</span> · ` +
      `<span style="color:${colours.restore}">restored band</span> · <span style="color:${colours.ball}">balls drawn over it</span> · ` +
      `<span style="color:${colours.retrace}">vertical retrace</span> · <span style="color:${colours.drawing}">program drawing (the /d span)</span>`;
    panel.append(
      element('div', { className: 'screens' }, ...pageViews.map((v) => v.figure), cellsFigure),
      element('div', { className: 'side' },
        element('figure', {}, element('h3', { textContent: 'Beam' }), beam),
        element('figure', {}, element('h3', { textContent: 'DAC, 256 entries' }), dac, counters)),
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
      pageViews.forEach((v, i) => {
        const page = f.pages[i];
        const shown = f.shownPage === page;
        const drawn = f.drawnPage === page;
        v.title.textContent = `Page ${hex4(page)}` +
          (shown ? ': displayed (the start address latched at the retrace)' : drawn ? ': drawn (flipped in at the next retrace)' : '');
        v.title.style.color = shown ? colours.shown : drawn ? colours.drawn : '';
        v.screen.style.outlineColor = shown ? colours.shown : drawn ? colours.drawn : 'transparent';
        putImage(v.screen, i, PAGE_W, PAGE_H);
        putImage(v.planes, 2 + i, PAGE_W, PAGE_H);
        const s = v.screen.getContext('2d');
        const p = v.planes.getContext('2d');
        s.lineWidth = p.lineWidth = 1;
        p.strokeStyle = 'rgba(255,255,255,0.6)';
        for (let plane = 1; plane < 4; ++plane) p.strokeRect(plane * 80 - 0.5, -1, 0, PAGE_H + 2);
        p.fillStyle = '#fff';
        p.font = '9px monospace';
        for (let plane = 0; plane < 4; ++plane) p.fillText(`plane ${plane}`, plane * 80 + 3, 10);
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

    function drawBeam(f) {
      const c = beam.getContext('2d');
      const y = (line, dot = 0) => 1 + (line + dot / f.dotsPerLine) * LINE_SCALE;
      c.clearRect(0, 0, beam.width, beam.height);
      const bar = 34;
      c.fillStyle = '#464650';
      c.fillRect(0, y(0), bar, y(f.displayLines) - y(0));
      c.fillStyle = '#1e1e24';
      c.fillRect(0, y(f.displayLines), bar, y(f.lines) - y(f.displayLines));
      c.fillStyle = colours.retrace;
      c.fillRect(0, y(f.retraceStart), bar, y(f.retraceEnd) - y(f.retraceStart));
      c.fillStyle = colours.drawing;
      for (const [first, last] of f.drawing) c.fillRect(bar + 4, y(first), 10, y(last + 1) - y(first));
      if (f.text && f.strip.length) {
        for (let line = 0; line < f.strip.length; ++line) {
          c.fillStyle = '#' + f.strip[line].toString(16).padStart(6, '0');
          c.fillRect(beam.width - 40, y(line), 40, LINE_SCALE + 0.5);
        }
        c.strokeStyle = 'rgba(255,255,255,0.5)';
        c.strokeRect(beam.width - 40.5, y(0) - 0.5, 40, y(f.strip.length) - y(0) + 1);
      }
      const marks = [];
      const add = (list, colour, label) => list.forEach(([line, dot, value]) => marks.push({ line, dot, colour, text: label(value) }));
      add(f.timerRaised, colours.raised, () => 'IRQ 0 raised');
      add(f.timerEntered, colours.entered, () => 'timer handler');
      add(f.timerRearmed, colours.rearmed, (v) => `timer re-armed (${v})`);
      add(f.startWritten, colours.written, (v) => `start written ${hex4(v)}`);
      add(f.startLatched, colours.latched, (v) => `start latched ${hex4(v)}`);
      marks.sort((a, b) => a.line - b.line || a.dot - b.dot);
      c.font = '11px monospace';
      let labelY = -20;
      for (const m of marks) {
        const my = y(m.line, m.dot);
        c.strokeStyle = c.fillStyle = m.colour;
        c.lineWidth = 2;
        c.beginPath();
        c.moveTo(0, my);
        c.lineTo(bar + 22, my);
        c.stroke();
        labelY = Math.max(labelY + 13, my + 4);
        c.fillText(`${m.text}  line ${m.line}`, bar + 26, labelY);
      }
    }

    function drawDac(f) {
      const c = dac.getContext('2d');
      c.clearRect(0, 0, dac.width, dac.height);
      const wide = (v) => (v << 2) | (v >> 4);
      for (let i = 0; i < 256; ++i) {
        const x = (i % 16) * DAC_CELL;
        const y = Math.floor(i / 16) * DAC_CELL;
        c.fillStyle = `rgb(${wide(f.dac[i * 3])},${wide(f.dac[i * 3 + 1])},${wide(f.dac[i * 3 + 2])})`;
        c.fillRect(x + 1, y + 1, DAC_CELL - 2, DAC_CELL - 2);
        f.ramps.forEach((start, r) => {
          if (i < start || i >= start + f.rampLength) return;
          c.strokeStyle = colours.ramps[r];
          c.strokeRect(x + 0.5, y + 0.5, DAC_CELL - 1, DAC_CELL - 1);
        });
      }
      dac.title = 'ball ramps: ' + f.ramps.map((s) => `${s}..${s + f.rampLength - 1}`).join(', ');
    }

    function drawCounters(f) {
      const rows = [
        ['display frame', String(f.frame)],
        ['machine time', `${f.nowMs.toFixed(3)} ms`],
        ['IRQ 0 raised / handler entered', `${f.irqsRaised} / ${f.handlerEntries}`],
        ['timer re-armed / start address writes', `${f.rearms} / ${f.startWrites}`],
        ['keys in the BIOS buffer', f.keys.length ? f.keys.map(hex4).join(' ') : 'none'],
        ['CPU', `${f.cpu}: port ${f.portAccessNs} ns, video memory ${f.memoryAccessNs} ns, BIOS/DOS call ${f.serviceCallNs} ns`],
        ['ball ramps', f.ramps.map((s) => `${s}..${s + f.rampLength - 1}`).join(', ')],
      ];
      if (f.text) rows.push(['text colour', `attribute 7 shows DAC entry ${f.textDacIndex}`]);
      counters.replaceChildren(...rows.flatMap(([k, v]) => [element('dt', { textContent: k }), element('dd', { textContent: v })]));
    }

    // Called when the page has drawn a new frame.
    function draw() {
      if (!on) return;
      const json = module.UTF8ToString(module._quenz_inspection());
      if (!json) return;
      const f = JSON.parse(json);
      status.inspection = f;
      for (const v of pageViews) v.figure.hidden = f.text;
      cellsFigure.hidden = !f.text;
      if (f.text) putImage(cells, 4, CELLS_W, CELLS_H);
      else drawPages(f);
      drawBeam(f);
      drawDac(f);
      drawCounters(f);
    }

    return { draw, toggle: () => set(!on), get on() { return on; } };
  }

  return { attach };
})();
