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
    Rate1: 6, Rate2: 7, Rate4: 8, Rate8: 9, Slower: 10, WriteCommandLine: 11,
  };

  function button(id, label, title, control) {
    const b = document.createElement('button');
    b.type = 'button';
    b.id = id;
    b.textContent = label;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.dataset.control = String(control);
    return b;
  }

  function attach(module, status) {
    if (!document.getElementById('bar')) return null;
    const pause = button('pause', '\u23f8', 'Pause (Alt+P)', C.PauseResume);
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
    const frame = document.createElement('input');
    frame.type = 'number';
    frame.id = 'frame';
    frame.min = '0';
    frame.inputMode = 'numeric';
    frame.setAttribute('aria-label', 'Go to frame (Alt+G), then Enter');
    const slower = button('slower', '1\u00d7', 'Slow motion: 1/2, 1/4, 1/8 (Alt+O)', C.Slower);
    group.append(
      button('second-back', '\u23ea', 'A second back (Alt+R)', C.SecondBack),
      button('frame-back', '\u25c0', 'A frame back (Alt+B)', C.FrameBack),
      pause,
      button('frame-forward', '\u25b6', 'A frame forward (Alt+F)', C.FrameForward),
      button('second-forward', '\u23e9', 'A second forward (Alt+N)', C.SecondForward),
      slower, timeline, frame,
      button('link', '\u{1f517}', 'Put this moment into the address (Alt+W)', C.WriteCommandLine));
    // A row of its own between the picture and the bar, so the bar's notice and buttons
    // stay as they were (and Shift+Tab still reaches the bar's last button first).
    document.getElementById('bar').before(group);
    document.body.dataset.transport = 'on';

    let seen = 0;       // the furthest frame shown, the timeline's end
    let dragging = false;

    function control(kind, at = 0) {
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
      control(Number(b.dataset.control));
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
    frame.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || frame.value === '') return;
      control(C.GoTo, Math.max(0, Math.floor(Number(frame.value))));
      event.preventDefault();
    });

    // Alt with a control's letter; true when it was one.
    function key(event) {
      if (!/^Key[A-Z]$/.test(event.code)) return false;
      const kind = module._quenz_control_key(event.code.charCodeAt(3) + 32);
      if (kind < 0) return false;
      if (kind === C.GoTo) frame.focus();
      else control(kind);
      return true;
    }

    // After each refresh: the frame on screen, the pause and the rate as they stand.
    function update() {
      const shown = Math.max(0, module._quenz_frames() - 1);
      seen = Math.max(seen, shown);
      status.shown = shown;
      timeline.max = String(seen);
      if (!dragging) timeline.value = String(shown);
      timeline.setAttribute('aria-valuetext', `frame ${shown}`);
      if (document.activeElement !== frame) frame.placeholder = String(shown);
      const paused = module._quenz_paused() !== 0;
      status.paused = paused;
      pause.setAttribute('aria-pressed', String(paused));
      pause.textContent = paused ? '\u25b6\u23f8'.slice(0, 1) : '\u23f8';
      pause.title = paused ? 'Go on (Alt+P)' : 'Pause (Alt+P)';
      const rate = module._quenz_rate();
      status.rate = rate;
      slower.textContent = rate === 1 ? '1\u00d7' : `1/${rate}`;
    }

    return { key, update };
  }

  return { attach };
})();
