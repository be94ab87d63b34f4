// The page's side of the imports that page.cpp declares: each hands over to the hooks
// page.js gives the module as `page`. None of them waits: the page's loop calls the
// module when the machine is to go on.
mergeInto(LibraryManager.library, {
  quenz_show: function (width, height) {
    Module['page'].show(width, height);
  },
  quenz_closed: function () {
    Module['page'].closed();
  },
  quenz_next_key: function (name, size) {
    const key = Module['page'].nextKey();
    if (!key) return 0;
    stringToUTF8(key, name, size);
    return 1;
  },
  quenz_wake: function () {
    Module['page'].wake();
  },
  quenz_ended: function (status, out, err) {
    Module['page'].ended(status, UTF8ToString(out), UTF8ToString(err));
  },

  // The module for browsers with JSPI (host/fiber.cpp): the program's fiber is a stack
  // of WebAssembly calls of its own, started by a promised call of its entry.
  // A switch suspends the stack that makes it (the import returns a promise) and
  // resumes the other from the promise it waits on; the C stack's pointer is each
  // stack's own, set again as it resumes. The first resume runs the fiber to its first
  // yield at once, inside the call; each later one suspends the front end (quenz_start,
  // quenz_advance and quenz_cancel_seek are promised in page.js) until the fiber yields.
  // The resumes come in the same microtask checkpoint, before any other task.
  $QuenzFibers: {},
  quenz_fiber_resume__deps: ['$QuenzFibers'],
  quenz_fiber_resume: function (fiber, stackTop, enter) {
    var f = QuenzFibers[fiber];
    var sp = stackSave();
    if (!f) {
      f = QuenzFibers[fiber] = { wake: null, back: null, finished: false };
      stackRestore(stackTop);
      var ran = Module['promising'](enter)(fiber);
      stackRestore(sp);
      // A trap on the fiber's stack fails the resume that waits for it.
      ran.catch(function (e) {
        if (f.back) f.back.reject(e);
      });
      if (f.wake || f.finished) return;
      // It stopped without yielding: a trap, which the promise brings.
      return ran.then(function () {});
    }
    return new Promise(function (resolve, reject) {
      f.back = { resolve: resolve, reject: reject };
      f.wake();
    }).then(function () {
      stackRestore(sp);
    }, function (e) {
      stackRestore(sp);
      throw e;
    });
  },
  // Module.promising(f): the module's function at table index f, giving a promise.
  quenz_fiber_resume__postset: '_quenz_fiber_resume.suspends = true;' +
    'Module["promising"] = function (f) { return WebAssembly.promising(wasmTable.get(f)); };',
  quenz_fiber_yield__deps: ['$QuenzFibers'],
  quenz_fiber_yield: function (fiber) {
    var f = QuenzFibers[fiber];
    var sp = stackSave();
    var back = f.back;
    f.back = null;
    var resumed = new Promise(function (resolve) {
      f.wake = resolve;
    }).then(function () {
      stackRestore(sp);
    });
    if (back) back.resolve();
    return resumed;
  },
  quenz_fiber_yield__postset: '_quenz_fiber_yield.suspends = true;',
  quenz_fiber_finish__deps: ['$QuenzFibers'],
  quenz_fiber_finish: function (fiber) {
    var f = QuenzFibers[fiber];
    delete QuenzFibers[fiber];
    f.finished = true;
    if (f.back) f.back.resolve();
  },
});
