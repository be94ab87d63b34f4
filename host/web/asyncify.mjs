// After the link: Asyncify only in the functions that can be on the stack when the
// program's fiber is switched, found from the module's call graph, by binaryen's newer
// pass (emscripten's own, told to instrument nothing, left its run-time support behind).
//   node asyncify.mjs QUENZ_WASM [--features LIST] [--list FILE]
// LIST: the WebAssembly features the module was compiled for, as clang's -m flags name
// them, comma-separated (simd128, bulk-memory).
// A function can be on that stack when it calls the switch, an exception's JavaScript
// trampoline (invoke_*, which calls into the table) or an indirect call whose type some
// function in the table that can be on that stack has, or a function that can. Every
// other function runs uninstrumented: the machine's and the scan-out's hot paths that
// never reach a frame's end.
import fs from 'node:fs';

import binaryen from 'binaryen';

const kFeatures = {
  'simd128': binaryen.Features.SIMD128,
  'bulk-memory': binaryen.Features.BulkMemory | binaryen.Features.BulkMemoryOpt,
};
const usage = () => {
  console.error(`usage: asyncify.mjs QUENZ_WASM [--features ${Object.keys(kFeatures).join(',')}] [--list FILE]`);
  process.exit(2);
};
const [file, ...rest] = process.argv.slice(2);
let listFile = null;
let features = binaryen.Features.MVP;
for (let i = 0; i < rest.length; i += 2) {
  if (rest[i] === '--list' && rest[i + 1]) listFile = rest[i + 1];
  else if (rest[i] === '--features' && rest[i + 1]) {
    for (const feature of rest[i + 1].split(',')) {
      if (!Object.hasOwn(kFeatures, feature)) usage();
      features |= kFeatures[feature];
    }
  } else usage();
}
if (!file) usage();

const kSwitch = 'emscripten_fiber_swap';
const kRunTime = ['asyncify_start_unwind', 'asyncify_stop_unwind', 'asyncify_start_rewind', 'asyncify_stop_rewind'];

// Left as linked, the module would not switch: it goes, and the next build links again.
process.on('uncaughtException', (error) => {
  fs.rmSync(file, { force: true });
  // binaryen's own failures arrive as its C++ exceptions: their message says what.
  let why = error.stack ?? error;
  if (!(error instanceof Error)) {
    try {
      why = binaryen.getExceptionMessage(error).join(': ');
    } catch {}
  }
  console.error(`asyncify.mjs: ${why}`);
  process.exit(1);
});

// The old pass's run-time functions go, and the new pass's are exported under the names
// (minified) that quenz.js calls them by.
const module = binaryen.readBinary(fs.readFileSync(file), features);
const exportedAs = new Map();
for (let i = module.getNumExports() - 1; i >= 0; --i) {
  const { name: external, value } = binaryen.getExportInfo(module.getExportByIndex(i));
  if (kRunTime.includes(value)) exportedAs.set(value, external);
  // Kept by a link below -O3; the new pass makes its own.
  if (value === 'asyncify_get_state') module.removeExport(external);
}
if (exportedAs.size !== kRunTime.length) throw new Error(`${file}: not linked with Asyncify's run time (-sASYNCIFY)`);
for (const external of exportedAs.values()) module.removeExport(external);
module.runPasses(['remove-unused-module-elements']);

// The call graph from the module's text: each function's type, the functions it calls
// and the types it calls indirectly; the imports by name; the table.
const name = String.raw`\$(?:"(?:[^"\\]|\\.)*"|[^\s()]+)`;
const unquote = (token) => {
  const bare = token.slice(1);
  if (!bare.startsWith('"')) return bare;
  return bare.slice(1, -1).replace(/\\(?:([0-9a-fA-F]{2})|(.))/g, (_, hex, c) => (hex ? String.fromCharCode(parseInt(hex, 16)) : { n: '\n', t: '\t' }[c] ?? c));
};
// A signature as text: its parameter and result types, without the parameters' names.
const signature = (text) => {
  const params = [];
  const results = [];
  for (const [, kind, list] of text.matchAll(/\((param|result)((?: [^()\s]+)*)\)/g)) {
    const valueTypes = list.trim().split(/\s+/).filter((t) => t && !t.startsWith('$'));
    (kind === 'param' ? params : results).push(...valueTypes);
  }
  return `${params.join(' ')} -> ${results.join(' ')}`;
};
const types = new Map();      // type name -> its signature
const invokes = new Map();    // invoke_* import -> the signature it calls
const functions = new Map();  // name -> { signature, calls: Set, indirect: Set of signatures }
const imports = new Map();    // name -> { full: 'module.base', signature }
const table = [];             // index -> function
let current = null;
let invoking = null;          // an invoke_* call whose first operand is on the next line
for (const line of module.emitText().split('\n')) {
  let m;
  if ((m = new RegExp(String.raw`^ \(type (${name}) \(func(.*)\)\)$`).exec(line))) {
    types.set(unquote(m[1]), signature(m[2]));
  } else if ((m = new RegExp(String.raw`^ \(import "([^"]*)" "([^"]*)" \(func (${name})(.*)\)\)$`).exec(line))) {
    const importName = unquote(m[3]);
    imports.set(importName, { full: `${m[1]}.${m[2]}`, signature: signature(m[4]) });
    // invoke_SIG takes the table index first.
    if (importName.startsWith('invoke_')) invokes.set(importName, signature(m[4]).replace(/^i32 ?/, ''));
  } else if ((m = new RegExp(String.raw`^ \(func (${name})(.*)$`).exec(line))) {
    current = { signature: signature(m[2]), calls: new Set(), indirect: new Set() };
    functions.set(unquote(m[1]), current);
  } else if ((m = /^ \(elem (?:\$\S+ )?\(i32\.const (\d+)\)(.*)\)$/.exec(line))) {
    const at = Number(m[1]);
    m[2].match(new RegExp(name, 'g')).forEach((token, i) => { table[at + i] = unquote(token); });
    current = null;
  } else if (current) {
    // invoke_SIG(index, args...) calls the table's function `index` with args: that
    // function when the index is a constant, else any of the signature's.
    if (invoking) {
      const index = /^\s*\(i32\.const (\d+)\)/.exec(line);
      if (index && table[Number(index[1])]) current.calls.add(table[Number(index[1])]);
      else current.indirect.add(invokes.get(invoking));
      invoking = null;
    }
    for (const call of line.matchAll(new RegExp(String.raw`\((?:return_)?call (${name})`, 'g'))) {
      const callee = unquote(call[1]);
      if (invokes.has(callee)) invoking = callee;
      else current.calls.add(callee);
    }
    for (const call of line.matchAll(new RegExp(String.raw`\((?:return_)?call_indirect (?:${name} )?\(type (${name})\)`, 'g')))
      current.indirect.add(types.get(unquote(call[1])));
  }
}
if (!imports.has(kSwitch)) throw new Error(`${file}: no import of ${kSwitch}`);

const signatureOf = (f) => functions.get(f).signature;

// Functions that only allocate or throw never switch, though they call indirectly (the
// new-handler, the terminate handler): with them the whole program would count.
const kNeverSwitch = [/^operator new\(/, /^std::terminate\(\)$/, /^std::__2::__throw_/];
const neverSwitch = (f) => kNeverSwitch.some((pattern) => pattern.test(f));
const onStack = new Set([kSwitch]);
const typesOnStack = new Set();
for (let grew = true; grew;) {
  grew = false;
  for (const f of table) if (f && onStack.has(f) && functions.has(f)) typesOnStack.add(signatureOf(f));
  for (const [f, info] of functions) {
    if (onStack.has(f) || neverSwitch(f)) continue;
    if ([...info.calls].some((c) => onStack.has(c)) || [...info.indirect].some((t) => typesOnStack.has(t))) {
      onStack.add(f);
      grew = true;
    }
  }
}
const instrumented = [...onStack].filter((f) => functions.has(f)).sort();
// The invokes that can reach a switch are called again when it is rewound.
const switching = [kSwitch, ...invokes.keys()].map((f) => imports.get(f).full);
if (listFile) fs.writeFileSync(listFile, `${instrumented.join('\n')}\n`);

binaryen.setOptimizeLevel(3);
binaryen.setShrinkLevel(0);
binaryen.setPassArgument('asyncify-imports', switching.join(','));
binaryen.setPassArgument('asyncify-onlylist', instrumented.join('\n'));
// A name the pass does not find would stay uninstrumented: that stops the build.
const unmatched = [];
const write = process.stderr.write;
process.stderr.write = function (chunk, ...rest) {
  if (/onlylist contained a non-(matching|existing)/.test(String(chunk))) unmatched.push(String(chunk).trim());
  return write.call(this, chunk, ...rest);
};
module.runPasses(['asyncify']);
process.stderr.write = write;
if (unmatched.length) throw new Error(`${file}: Asyncify did not find ${unmatched.join('; ')}`);
module.removeExport('asyncify_get_state');
for (const [internal, external] of exportedAs) {
  module.removeExport(internal);
  module.addFunctionExport(internal, external);
}
binaryen.setDebugInfo(false);
module.runPasses(['strip-debug']);
if (!module.validate()) throw new Error(`${file}: not valid after Asyncify`);
fs.writeFileSync(file, module.emitBinary());
console.log(`asyncify.mjs: ${instrumented.length} of ${functions.size} functions instrumented`);
