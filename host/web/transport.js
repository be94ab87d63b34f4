// The page's controls of the run (host/transport.h): a row of buttons over the bar for pause, a
// frame and a second back and forward and slow motion, a timeline of the frames seen
// with the frame on screen, a frame number to go to, and a link button that puts the
// command line repeating the run into the page's address (?args=...), so a moment can
// be shared. Alt with a control's letter works it from the keyboard; the buttons and
// the timeline take Tab, Space, Enter and the arrows as any control does. Every control
// is worked by the module at the next frame boundary; going back re-runs the machine
// from power-on there, exactly.
'use strict';

window.quenzTransport = (() => {
  // host/transport.h's Control, by number.
  const C = {
    PauseResume: 0, FrameForward: 1, FrameBack: 2, SecondForward: 3, SecondBack: 4, GoTo: 5,
    Rate1: 6, Rate2: 7, Rate4: 8, Rate8: 9, Slower: 10, WriteCommandLine: 11, NextLine: 12,
  };

  // The steps go on at the key-repeat rate while their key is held; the others once.
  const repeats = new Set([C.FrameForward, C.FrameBack, C.SecondForward, C.SecondBack, C.NextLine]);
  // host/options.h's kMaxFrame: the last frame --start and every seek take.
  const kMaxFrame = 999999999;

  // A frame number as typed: digits only (leading zeros are fine), at most kMaxFrame;
  // else null.
  function frameNumber(text) {
    if (!/^[0-9]+$/.test(text)) return null;
    const digits = text.replace(/^0+(?=.)/, '');
    return digits.length <= String(kMaxFrame).length && Number(digits) <= kMaxFrame ? Number(digits) : null;
  }

  // The buttons' pictures, drawn here: a font's characters for them are often missing
  // and show as empty boxes.
  const kIcons = {
    'second-back': 'M8 3 1 8l7 5zm7 0L8 8l7 5z',
    'frame-back': 'M3 3h2v10H3zm10 0L6 8l7 5z',
    pause: 'M4 3h3v10H4zm5 0h3v10H9z',
    play: 'M4 3v10l9-5z',
    'frame-forward': 'M3 3v10l7-5zm8 0h2v10h-2z',
    'second-forward': 'M1 3v10l7-5zm7 0v10l7-5z',
  };
  const kLinkPath = 'M6.5 9.5a3 3 0 0 0 4.2 0l2.6-2.6a3 3 0 0 0-4.2-4.2l-1 1M9.5 6.5a3 3 0 0 0-4.2 0L2.7 9.1a3 3 0 0 0 4.2 4.2l1-1';
  const kSvg = 'http://www.w3.org/2000/svg';
  function icon(name) {
    const svg = document.createElementNS(kSvg, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', '20');
    svg.setAttribute('height', '20');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(kSvg, 'path');
    if (name === 'link') {
      path.setAttribute('d', kLinkPath);
      path.setAttribute('fill', 'none');
      path.setAttribute('stroke', 'currentColor');
      path.setAttribute('stroke-width', '1.8');
      path.setAttribute('stroke-linecap', 'round');
    } else {
      path.setAttribute('d', kIcons[name]);
      path.setAttribute('fill', 'currentColor');
    }
    svg.append(path);
    return svg;
  }

  function button(id, label, title, control) {
    const b = document.createElement('button');
    b.type = 'button';
    b.id = id;
    if (label) b.textContent = label;
    else b.append(icon(id));
    b.title = title;
    b.setAttribute('aria-label', title);
    b.dataset.control = String(control);
    return b;
  }

  function attach(module, status) {
    if (!document.getElementById('bar')) return null;
    const pause = button('pause', null, 'Pause (Alt+P)', C.PauseResume);
    pause.setAttribute('aria-pressed', 'false');
    const group = document.createElement('div');
    group.id = 'transport';
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', 'Frames');
    const timeline = document.createElement('input');
    timeline.type = 'range';
    timeline.id = 'timeline';
    timeline.min = '0';
    timeline.max = '0';
    timeline.value = '0';
    timeline.setAttribute('aria-label', 'Frame');
    // Text, not a number field: one of those takes "1e3", "-12" and "12.7".
    const frame = document.createElement('input');
    frame.type = 'text';
    frame.id = 'frame';
    frame.inputMode = 'numeric';
    frame.autocomplete = 'off';
    frame.spellcheck = false;
    frame.size = 9;
    frame.setAttribute('aria-label', 'Go to frame (Alt+G), then Enter');
    // What is on show (the frame, paused, slow motion, replaying) and the last word
    // said about a control.
    const state = document.createElement('output');
    state.id = 'state';
    state.setAttribute('aria-live', 'polite');
    // While a long seek goes on: stops it, and the frame on show stays.
    const stop = button('stop', 'Stop', 'Stop going there (Esc)', -1);
    stop.hidden = true;
    const slower = button('slower', '1\u00d7', 'Slow motion: 1/2, 1/4, 1/8 (Alt+O)', C.Slower);
    group.append(
      button('second-back', null, 'A second back (Alt+R)', C.SecondBack),
      button('frame-back', null, 'A frame back (Alt+B)', C.FrameBack),
      pause,
      button('frame-forward', null, 'A frame forward (Alt+F)', C.FrameForward),
      button('second-forward', null, 'A second forward (Alt+N)', C.SecondForward),
      slower, timeline, frame,
      button('link', null, 'Put this moment into the address (Alt+W)', C.WriteCommandLine),
      stop, state);
    // A row of its own between the picture and the bar, so the bar's notice and buttons
    // stay as they were (and Shift+Tab still reaches the bar's last button first).
    document.getElementById('bar').before(group);
    document.body.dataset.transport = 'on';

    let seen = 0;       // the furthest frame shown, the timeline's end
    let shownPaused = false;
    let said = '';      // a word about the last control, until the next one
    let dragging = false;

    function say(words) {
      said = words;
      status.said = words;
      state.textContent = words;
    }

    function control(kind, at = 0) {
      said = '';
      module._quenz_control(kind, at);
      if (kind === C.WriteCommandLine) setTimeout(share, 50);  // after the boundary writes it
    }

    // The command line of the run up to the frame on screen, as the page's address.
    function share() {
      const words = module.UTF8ToString(module._quenz_command_words());
      const url = new URL(location.href);
      url.searchParams.set('args', words);
      history.replaceState(null, '', url);
      status.shared = url.search;
    }

    group.addEventListener('click', (event) => {
      const b = event.target instanceof Element ? event.target.closest('button[data-control]') : null;
      if (!b) return;
      if (b === stop) cancel();
      else control(Number(b.dataset.control));
      // Clicked with the mouse or a finger: the keys go back to the machine.
      if (event.detail > 0) b.blur();
    });
    timeline.addEventListener('input', () => {
      dragging = true;
    });
    timeline.addEventListener('change', () => {
      dragging = false;
      control(C.GoTo, Number(timeline.value));
    });
    // Enter goes to the number typed; anything but a frame number is refused with a
    // word. Either way the box is empty again, showing the frame on screen.
    frame.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || frame.value === '') return;
      const at = frameNumber(frame.value.trim());
      if (at === null) say(`not a frame number: digits only, at most ${kMaxFrame}`);
      else control(C.GoTo, at);
      frame.value = '';
      event.preventDefault();
    });
    frame.addEventListener('blur', () => {
      frame.value = '';
    });

    // Stops a seek under way; true when there was one.
    function cancel() {
      if (!module._quenz_seeking()) return false;
      // A promise with JSPI (page.js): the seek has stopped once it is kept.
      Promise.resolve(module._quenz_cancel_seek()).then(update);
      return true;
    }

    // Alt with a control's letter; true when it was one.
    function key(event) {
      if (!/^Key[A-Z]$/.test(event.code)) return false;
      const kind = module._quenz_control_key(event.code.charCodeAt(3) + 32);
      if (kind < 0) return false;
      if (event.repeat && !repeats.has(kind)) return true;
      if (kind === C.GoTo) {
        frame.value = '';
        frame.focus();
      } else {
        control(kind);
      }
      return true;
    }

    // The numbers of the frame on screen (the timeline, the frame box, the words) change
    // at every refresh while the run plays, and each change styles, lays out, paints and
    // rasters the page again, its code cold each time: at 4 a second that was a tenth of
    // the page's CPU time. Playing, they follow the frame once a second, as a clock's
    // seconds do (the timeline's thumb stays at its end while the newest frame plays); a
    // seek's progress every kSeekNumbersMs. Paused, stepped, at a new rate or as a seek
    // begins or ends they are written at once.
    const kNumbersMs = 1000;
    const kSeekNumbersMs = 250;
    let numbersAt = -Infinity;
    let numbersTimer = 0;
    let playing = { shown: 0, paused: false, rate: 1 };
    let shownRate = 1;

    function showNumbers() {
      clearTimeout(numbersTimer);
      numbersTimer = 0;
      numbersAt = performance.now();
      const { shown } = playing;
      // Only what changed: paused, the same numbers come at every refresh.
      const at = String(shown);
      if (timeline.max !== String(seen)) timeline.max = String(seen);
      if (!dragging && timeline.value !== at) timeline.value = at;
      if (timeline.getAttribute('aria-valuetext') !== `frame ${at}`) timeline.setAttribute('aria-valuetext', `frame ${at}`);
      if (document.activeElement !== frame && frame.placeholder !== at) frame.placeholder = at;
      const words = said && !status.seeking ? said : module.UTF8ToString(module._quenz_state());
      status.state = words;
      if (state.textContent !== words) state.textContent = words;
    }

    // After each refresh: the frame on screen, the pause and the rate as they stand.
    function update() {
      const shown = module._quenz_shown();
      seen = Math.max(seen, shown);
      status.shown = shown;
      const paused = module._quenz_paused() !== 0;
      status.paused = paused;
      const rate = module._quenz_rate();
      status.rate = rate;
      const seeking = module._quenz_seeking() !== 0;
      const steady = !paused && paused === shownPaused && rate === shownRate && seeking === status.seeking;
      if (seeking !== status.seeking) stop.hidden = !seeking;
      status.seeking = seeking;
      playing = { shown, paused, rate };
      if (paused !== shownPaused) {
        shownPaused = paused;
        pause.setAttribute('aria-pressed', String(paused));
        pause.replaceChildren(icon(paused ? 'play' : 'pause'));
        pause.title = paused ? 'Go on (Alt+P)' : 'Pause (Alt+P)';
      }
      if (rate !== shownRate) {
        shownRate = rate;
        slower.textContent = rate === 1 ? '1\u00d7' : `1/${rate}`;
      }
      if (!steady) showNumbers();
      else if (!numbersTimer) numbersTimer = setTimeout(showNumbers, Math.max(0, numbersAt + (seeking ? kSeekNumbersMs : kNumbersMs) - performance.now()));
    }

    return { key, update, cancel };
  }

  return { attach };
})();
