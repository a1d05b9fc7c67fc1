// The page's script: it fits the canvas to the viewport, checks that the
// browser can run the program, and loads the program's module, or says in
// one line why it cannot. Its script tag names the module (data-module).
"use strict";
(function () {
  var canvas = document.getElementById("canvas");
  var message = document.getElementById("message");
  var module = document.currentScript.getAttribute("data-module");
  var failed = false;

  // One line, in the page and on the console, and nothing half drawn.
  function fail(text) {
    if (failed) return;
    failed = true;
    canvas.hidden = true;
    message.textContent = text;
    message.hidden = false;
    console.error(text);
  }

  // The whole canvas inside the viewport, centred, with the most whole
  // device pixels for each picture pixel that fit; where not even one does,
  // shrunk to fit with its shape kept. Sizes and places are counted in
  // device pixels, so that the canvas starts and ends on whole ones.
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    var viewport = document.documentElement.getBoundingClientRect();
    // A ten-thousandth of a pixel takes up the rounding of the product, no more.
    var across = Math.floor(viewport.width * ratio + 1e-4);
    var down = Math.floor(viewport.height * ratio + 1e-4);
    var most = Math.min(across / canvas.width, down / canvas.height);
    var scale = most >= 1 ? Math.floor(most) : most;
    var width = Math.min(across, Math.round(canvas.width * scale));
    var height = Math.min(down, Math.round(canvas.height * scale));
    canvas.style.width = width / ratio + "px";
    canvas.style.height = height / ratio + "px";
    canvas.style.left = Math.floor((across - width) / 2) / ratio + "px";
    canvas.style.top = Math.floor((down - height) / 2) / ratio + "px";
    canvas.classList.toggle("shrunk", scale < 1);
  }

  // A new size of window, a turned phone, or a zoom refits the canvas. A
  // zoom or a move to another screen need not resize the viewport, so a
  // change of the device pixel ratio is watched as well.
  function refitOnChanges() {
    window.addEventListener("resize", fit);
    (function watchRatio() {
      var query = window.matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
      query.addEventListener("change", function changed() {
        query.removeEventListener("change", changed);
        fit();
        watchRatio();
      });
    })();
  }

  // Whether the browser compiles WebAssembly in this page: a policy without
  // 'wasm-unsafe-eval', or a browser that does not know it, refuses to.
  // The smallest module there is, its magic number and version.
  function compilesWebAssembly() {
    try {
      return new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof WebAssembly.Module;
    } catch (error) {
      return false;
    }
  }

  if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
    fail("Velmora cannot run here: this browser has no WebAssembly.");
    return;
  }
  if (!compilesWebAssembly()) {
    fail("Velmora cannot run here: the browser will not compile WebAssembly in this page.");
    return;
  }
  if (!canvas.getContext("2d")) {
    fail("Velmora cannot run here: the browser gave it no canvas to draw on.");
    return;
  }
  fit();
  refitOnChanges();

  var wasm = module + ".wasm";
  window.Module = {
    canvas: canvas,
    print: function (text) { console.log(text); },
    // The program writes only why it cannot go on.
    printErr: function (text) { fail(text); },
    onAbort: function (what) { fail("Velmora stopped: " + what); },
    // The module is fetched here, not by its script, so that a missing or
    // broken file gives one clear line.
    instantiateWasm: function (imports, done) {
      fetch(wasm).then(function (response) {
        if (!response.ok) throw new Error(wasm + " could not be loaded (" + response.status + " " + response.statusText + ")");
        return response.arrayBuffer();
      }).then(function (bytes) {
        return WebAssembly.instantiate(bytes, imports);
      }).then(function (result) {
        canvas.hidden = false;
        done(result.instance, result.module);
      }, function (error) {
        fail("Velmora cannot run here: " + (error && error.message ? error.message : error) + ".");
      });
      return {};
    }
  };
  var tag = document.createElement("script");
  tag.src = module + ".js";
  tag.onerror = function () { fail("Velmora cannot run here: " + module + ".js could not be loaded."); };
  document.body.appendChild(tag);
})();
