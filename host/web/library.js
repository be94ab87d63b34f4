// The page's side of the imports that page.cpp declares: each hands over to the hooks
// page.js gives the module as `page`. quenz_wait is the one import the program may
// sleep in (ASYNCIFY_IMPORTS): its stack is unwound until the page calls wakeUp.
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
  quenz_wait: function (targetMs, frames) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['page'].wait(targetMs, frames, wakeUp);
    });
  },
  quenz_ended: function (status, out, err) {
    Module['page'].ended(status, UTF8ToString(out), UTF8ToString(err));
  },
});
