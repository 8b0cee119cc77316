// The page's own code: reads the embedded data, draws the C-alpha trace
// with 3Dmol.js and wires the controls. window.tolvanexView reports the
// state (ready, residueCount, currentMode, frame, ...) so that a test in a
// headless browser can follow what the page does.
(function () {
  "use strict";

  var data = JSON.parse(document.getElementById("tolvanex-data").textContent);
  var n = data.residues.names.length;
  var CYCLE = 40; // frames in one cycle of a mode's animation
  var TICK = 50; // milliseconds between frames

  var view = {
    ready: false, error: null, residueCount: 0, currentMode: 0, frame: 0, playing: false,
    colouring: "predicted", selected: -1, amplitude: data.amplitude
  };
  window.tolvanexView = view;

  function bytesOf(text) {
    var raw = atob(text);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // Little-endian float32 values, as the page writer packs them.
  function floats(text) {
    var bytes = bytesOf(text);
    var view32 = new DataView(bytes.buffer);
    var out = new Float64Array(bytes.length / 4);
    for (var i = 0; i < out.length; i++) out[i] = view32.getFloat32(4 * i, true);
    return out;
  }

  var base = Float64Array.from(data.coords);
  var modes = data.modes.map(function (m) {
    return { index: m.index, eigenvalue: m.eigenvalue, vector: floats(m.vector) };
  });
  var threeD = data.model === "anm";

  // --- cross-correlations of one residue with every other ---------------
  var correlationRow;
  if (data.correlations && data.correlations.form === "int8-upper") {
    // Row-major upper triangle with the diagonal; C = q / 127.
    var tri = new Int8Array(bytesOf(data.correlations.data).buffer);
    var rowStart = function (i) { return i * n - (i * (i - 1)) / 2; };
    correlationRow = function (i) {
      var out = new Float64Array(n);
      for (var j = 0; j < n; j++) {
        var a = Math.min(i, j), b = Math.max(i, j);
        out[j] = tri[rowStart(a) + (b - a)] / 127;
      }
      return out;
    };
  } else {
    // From the embedded modes only: sum_k (u_i . u_j) / lambda_k, normalised.
    var width = threeD ? 3 : 1;
    var covariance = function (i, j) {
      var s = 0;
      modes.forEach(function (m) {
        var dot = 0;
        for (var c = 0; c < width; c++) dot += m.vector[width * i + c] * m.vector[width * j + c];
        s += dot / m.eigenvalue;
      });
      return s;
    };
    var diagonal = new Float64Array(n);
    for (var k = 0; k < n; k++) diagonal[k] = covariance(k, k);
    correlationRow = function (i) {
      var out = new Float64Array(n);
      for (var j = 0; j < n; j++) out[j] = covariance(i, j) / Math.sqrt(diagonal[i] * diagonal[j]);
      return out;
    };
  }

  // --- colours ------------------------------------------------------------
  // Blue (low) through white to red (high), t in [0, 1].
  function ramp(t) {
    t = Math.max(0, Math.min(1, isFinite(t) ? t : 0.5));
    var r, g, b;
    if (t < 0.5) { r = g = Math.round(255 * 2 * t); b = 255; }
    else { r = 255; g = b = Math.round(255 * 2 * (1 - t)); }
    return (r << 16) | (g << 8) | b;
  }
  var RAMP_CSS = "linear-gradient(to right, #0000ff, #ffffff, #ff0000)";

  function range(values) {
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < values.length; i++) {
      if (values[i] < lo) lo = values[i];
      if (values[i] > hi) hi = values[i];
    }
    return [lo, hi];
  }

  function fmt(v) {
    if (!isFinite(v)) return String(v);
    var a = Math.abs(v);
    return a !== 0 && (a < 0.01 || a >= 1e4) ? v.toExponential(2) : v.toFixed(a < 10 ? 2 : 1);
  }

  var correlations = null;
  var gnmValues = null; // a GNM mode's components at this frame

  function colouring() {
    var values, lo, hi, title;
    if (view.playing && !threeD) {
      var m = modes[view.currentMode];
      var top = range(m.vector.map(Math.abs))[1] || 1;
      values = gnmValues; lo = -top; hi = top;
      title = "GNM mode " + m.index + ": component (sign cycling)";
    } else if (view.colouring === "bfactor") {
      values = data.bfactors; title = "experimental B-factor (\u00c5\u00b2)";
      if (data.range) { lo = data.range[0]; hi = data.range[1]; }
    } else if (view.colouring === "correlation" && correlations) {
      values = correlations; lo = -1; hi = 1;
      var from = !data.correlations ? modes.length : data.correlations.modes;
      title = "cross-correlation with " + residueName(view.selected) +
        (from ? " (lowest " + from + " modes)" : "");
    } else {
      values = data.predicted; title = data.predictedLabel;
      if (data.range) { lo = data.range[0]; hi = data.range[1]; }
    }
    if (lo === undefined) { var r = range(values); lo = r[0]; hi = r[1]; }
    return { values: values, lo: lo, hi: hi, title: title };
  }

  function residueName(i) {
    var chain = data.residues.chains[i];
    return data.residues.names[i] + " " + data.residues.numbers[i] + (chain ? " " + chain : "");
  }

  // --- the structure ------------------------------------------------------
  function pdbText() {
    var lines = [];
    for (var i = 0; i < n; i++) {
      var num = data.residues.numbers[i];
      var digits = num.replace(/[^0-9-].*$/, "");
      var icode = num.slice(digits.length, digits.length + 1) || " ";
      var x = base[3 * i].toFixed(3), y = base[3 * i + 1].toFixed(3), z = base[3 * i + 2].toFixed(3);
      lines.push("ATOM  " + String(i + 1).padStart(5) + "  CA  " +
        data.residues.names[i].slice(0, 3).padStart(3) + " " +
        (data.residues.chains[i] || " ").slice(0, 1) + digits.slice(-4).padStart(4) + icode +
        "   " + x.padStart(8) + y.padStart(8) + z.padStart(8) + "  1.00  0.00           C");
    }
    return lines.join("\n") + "\nEND\n";
  }

  var element = document.getElementById("viewer");
  var viewer, model, atoms;

  function draw() {
    var c = colouring();
    var span = c.hi - c.lo;
    var style = {
      cartoon: {
        style: "trace", thickness: 0.5,
        colorfunc: function (atom) {
          return ramp(span > 0 ? (c.values[atom.index] - c.lo) / span : 0.5);
        }
      }
    };
    viewer.setStyle({}, style);
    viewer.removeAllShapes();
    if (view.selected >= 0) {
      var a = atoms[view.selected];
      viewer.addSphere({ center: { x: a.x, y: a.y, z: a.z }, radius: 2.2, color: "#ffd400" });
    }
    viewer.render();
    legend(c);
  }

  function legend(c) {
    document.getElementById("legend-title").textContent = c.title;
    document.getElementById("legend-bar").style.background = RAMP_CSS;
    // The fluctuation scale is clipped at percentiles: values beyond take
    // the end colours.
    var clipped = !!data.range && c.lo === data.range[0] && c.hi === data.range[1];
    document.getElementById("legend-low").textContent = (clipped ? "\u2264 " : "") + fmt(c.lo);
    document.getElementById("legend-mid").textContent = fmt((c.lo + c.hi) / 2);
    document.getElementById("legend-high").textContent = (clipped ? "\u2265 " : "") + fmt(c.hi);
  }

  function place(phase) {
    var m = modes[view.currentMode];
    if (threeD) {
      var v = m.vector, norm = 0;
      for (var k = 0; k < v.length; k++) norm += v[k] * v[k];
      // RMSD of the largest excursion = the amplitude (angstrom).
      var scale = Math.sin(phase) * view.amplitude * Math.sqrt(n / norm);
      for (var i = 0; i < n; i++) {
        atoms[i].x = base[3 * i] + scale * v[3 * i];
        atoms[i].y = base[3 * i + 1] + scale * v[3 * i + 1];
        atoms[i].z = base[3 * i + 2] + scale * v[3 * i + 2];
      }
    } else {
      gnmValues = Array.prototype.map.call(m.vector, function (u) { return Math.sin(phase) * u; });
    }
  }

  var timer = null;

  function tick() {
    view.frame += 1;
    place(2 * Math.PI * (view.frame % CYCLE) / CYCLE);
    draw();
    document.getElementById("frame").textContent = "frame " + view.frame;
    timer = setTimeout(tick, TICK);
  }

  function play(k) {
    if (k !== undefined) view.currentMode = k;
    document.getElementById("mode").value = String(view.currentMode);
    if (!view.playing) {
      view.playing = true;
      document.getElementById("play").textContent = "Pause";
      timer = setTimeout(tick, TICK);
    }
  }

  function pause() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    view.playing = false;
    document.getElementById("play").textContent = "Play";
    place(0);
    draw();
  }

  function setColouring(name) {
    if (name === "correlation" && view.selected < 0) name = "predicted";
    view.colouring = name;
    var radio = document.querySelector('input[name="colour"][value="' + name + '"]');
    if (radio) radio.checked = true;
    draw();
  }

  function select(i) {
    view.selected = i;
    correlations = correlationRow(i);
    document.getElementById("corr-radio").disabled = false;
    document.getElementById("selected").textContent = "selected: " + residueName(i);
    setColouring("correlation");
  }

  function position(i) { return [atoms[i].x, atoms[i].y, atoms[i].z]; }

  // Where residue i is drawn, in the page's CSS pixels (to click it);
  // 3Dmol.js counts them from the page's corner already.
  function screen(i) {
    var p = viewer.modelToScreen({ x: atoms[i].x, y: atoms[i].y, z: atoms[i].z });
    return [p.x, p.y];
  }

  function controls() {
    var chooser = document.getElementById("mode");
    modes.forEach(function (m, k) {
      var option = document.createElement("option");
      option.value = String(k);
      option.textContent = "mode " + m.index + " (\u03bb = " + fmt(m.eigenvalue) + ")";
      chooser.appendChild(option);
    });
    chooser.addEventListener("change", function () {
      view.currentMode = Number(chooser.value);
      if (!view.playing) play();
    });
    document.getElementById("play").addEventListener("click", function () {
      if (view.playing) pause(); else play();
    });
    var amplitude = document.getElementById("amplitude");
    amplitude.value = String(view.amplitude);
    document.getElementById("amplitude-value").textContent = view.amplitude + " \u00c5";
    amplitude.disabled = !threeD;
    amplitude.addEventListener("input", function () {
      view.amplitude = Number(amplitude.value);
      document.getElementById("amplitude-value").textContent = view.amplitude + " \u00c5";
    });
    document.querySelectorAll('input[name="colour"]').forEach(function (radio) {
      radio.addEventListener("change", function () { setColouring(radio.value); });
    });
  }

  function start() {
    viewer = $3Dmol.createViewer(element, { backgroundColor: "white" });
    model = viewer.addModel(pdbText(), "pdb");
    atoms = model.selectedAtoms({});
    atoms.forEach(function (a, k) {
      if (a.index !== k) throw new Error("atom " + k + " of the model has index " + a.index);
    });
    viewer.setHoverable({}, true, function (atom) {
      document.getElementById("hover").textContent = residueName(atom.index) + ": B " +
        fmt(data.bfactors[atom.index]) + ", predicted " + fmt(data.predicted[atom.index]);
    }, function () { document.getElementById("hover").textContent = "\u00a0"; });
    viewer.setClickable({}, true, function (atom) { select(atom.index); });
    controls();
    viewer.zoomTo();
    draw();
    view.residueCount = atoms.length;
    view.play = play; view.pause = pause; view.select = select;
    view.setColouring = setColouring; view.position = position;
    view.screen = screen;
    view.correlation = function (j) { return correlations ? correlations[j] : null; };
    view.ready = true;
  }

  try {
    start();
  } catch (err) {
    view.error = String(err && err.stack || err);
    document.getElementById("hover").textContent = "the viewer failed: " + err;
  }
})();
