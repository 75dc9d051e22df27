// Linked before the test programs of the WebAssembly build: emscripten's
// getenv sees only its own ENV, so the switch the suite sets in the
// environment is copied into it.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (typeof process === 'object' && process.env.TMW_FORCE_SCALAR !== undefined) {
    ENV['TMW_FORCE_SCALAR'] = process.env.TMW_FORCE_SCALAR;
  }
});
