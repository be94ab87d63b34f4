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
});
