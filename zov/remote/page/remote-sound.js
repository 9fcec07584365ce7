// The Sound tab: the switch, the presets, the selected preset's bands, the effects a
// phone may set and the output's volume.
import { $, act, built, call, can, db, el, rebuild, report, S, say, show, text } from "./remote-kit.js";

// ---- state: the switch -----------------------------------------------------------
// A command's answer holds the stored part of the state; what it leaves out (the
// output, say) stays as the last event said.
function takeState(state) {
  if (state && typeof state === "object") S.state = Object.assign({}, S.state, state);
  renderState();
}
export function renderState() {
  const state = S.state;
  if (!state) return;
  $("power").setAttribute("aria-checked", String(!!state.enabled));
  const output = state.output && state.output.name ? " on " + state.output.name : "";
  text("power-note", (state.enabled ? "On" : "Off") + output);
  renderPresets();
}
$("power").addEventListener("click", () => act(async () => {
  const on = $("power").getAttribute("aria-checked") !== "true";
  takeState(await call("POST", "/enabled", { enabled: on }));
  report("phone_eq_edit", { what: "enabled" });
}));

// ---- presets ---------------------------------------------------------------------
export async function refreshPresets() {
  if (!can("sound")) return;
  await act(async () => { S.presets = await call("GET", "/presets"); renderPresets(); });
}
export function renderPresets() {
  const box = $("presets");
  const list = Array.isArray(S.presets) ? S.presets : [];
  const selected = S.state ? S.state.selected : null;
  rebuild(box, [list, selected], () => fillPresets(box, list, selected));
  renderBands();
}
function fillPresets(box, list, selected) {
  const groups = [
    ["Yours", list.filter((p) => !p.builtin)],
    ["Built in", list.filter((p) => p.builtin)],
  ];
  for (const [title, presets] of groups) {
    if (!presets.length) continue;
    box.append(el("div", "group", title));
    const ul = el("ul", "list");
    for (const preset of presets) {
      const li = el("li");
      const button = el("button", "item");
      button.dataset.id = preset.id;
      button.setAttribute("aria-pressed", String(preset.id === selected));
      button.append(el("span", "check"));
      const words = el("span", "grow");
      words.append(el("div", "ellipsis", preset.name));
      if (preset.description) words.append(el("div", "sub ellipsis", preset.description));
      button.append(words);
      button.addEventListener("click", () => act(async () => {
        takeState(await call("POST", "/presets/select", { id: preset.id }));
        report("phone_eq_edit", { what: "preset" });
      }));
      li.append(button);
      ul.append(li);
    }
    box.append(ul);
  }
  if (!list.length) box.append(el("p", "muted small", "No presets yet."));
}

// ---- the selected preset: its bands, a copy, deleting it ----------------------------
const hz = (f) => (f >= 1000 ? (Math.round(f / 100) / 10) + " kHz" : Math.round(f) + " Hz");
function selectedPreset() {
  const list = Array.isArray(S.presets) ? S.presets : [];
  const id = S.state ? S.state.selected : null;
  return list.find((p) => p.id === id) || null;
}
let bandEditing = false;
let deleteArmed = null;
function renderBands() {
  const preset = selectedPreset();
  show("bands-card", !!preset && can("sound"));
  if (!preset) return;
  const own = !preset.builtin;
  text("bands-title", preset.name);
  text("bands-note", own ? "" : "Built-in presets can't be changed: save a copy to change it.");
  show("bands-note", !own);
  show("preset-delete", own);
  if (deleteArmed !== preset.id) deleteArmed = null;
  text("preset-delete", deleteArmed ? "Tap again to delete " + preset.name : "Delete preset");
  // A slider being moved keeps its place until it is let go.
  if (bandEditing) return;
  const bands = Array.isArray(preset.bands) ? preset.bands : [];
  rebuild($("bands"), [preset.id, own, bands], () => fillBands($("bands"), preset, own, bands));
}
function fillBands(box, preset, own, bands) {
  bands.forEach((band, index) => {
    const line = el("div", "row");
    line.append(el("span", "value", hz(Number(band.frequency) || 0)));
    const slider = el("input", "grow");
    slider.type = "range";
    slider.min = "-24";
    slider.max = "24";
    slider.step = "0.5";
    slider.value = String(band.gain);
    slider.disabled = !own;
    slider.dataset.band = String(index);
    slider.setAttribute("aria-label", "Gain at " + hz(Number(band.frequency) || 0));
    const value = el("span", "value", db(Number(band.gain) || 0));
    slider.addEventListener("pointerdown", () => { bandEditing = true; });
    slider.addEventListener("input", () => { value.textContent = db(Number(slider.value)); });
    slider.addEventListener("change", () => {
      bandEditing = false;
      act(() => setGain(preset.id, index, Number(slider.value)));
    });
    line.append(slider, value);
    box.append(line);
  });
  if (!bands.length) box.append(el("p", "muted small", "This preset has no bands."));
}
// A preset as POST /presets takes it back: without what only the daemon writes.
function postable(preset) {
  const copy = JSON.parse(JSON.stringify(preset));
  delete copy.builtin;
  return copy;
}
function keepPreset(saved) {
  if (!saved || typeof saved !== "object" || !Array.isArray(S.presets)) return;
  const at = S.presets.findIndex((p) => p.id === saved.id);
  if (at >= 0) S.presets[at] = saved; else S.presets.push(saved);
  renderPresets();
}
async function setGain(id, index, gain) {
  const preset = (Array.isArray(S.presets) ? S.presets : []).find((p) => p.id === id);
  if (!preset || preset.builtin || !Array.isArray(preset.bands) || !preset.bands[index]) return;
  const body = postable(preset);
  body.bands[index].gain = gain;
  try {
    keepPreset(await call("POST", "/presets", body));
  } catch (e) {
    built.delete($("bands"));
    renderPresets();  // the slider goes back to what the preset holds
    throw e;
  }
  report("phone_eq_edit", { what: "band" });
}
$("copy-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const name = $("copy-name").value.trim();
  const preset = selectedPreset();
  if (!preset) return;
  if (!name) { say("Name the copy first."); return; }
  act(async () => {
    const body = postable(preset);
    delete body.id;
    body.name = name;
    body.select = true;
    keepPreset(await call("POST", "/presets", body));
    $("copy-name").value = "";
    report("phone_eq_edit", { what: "new_preset" });
    say("Saved " + name + ".");
  });
});
// Deleting asks for a second tap.
$("preset-delete").addEventListener("click", () => {
  const preset = selectedPreset();
  if (!preset || preset.builtin) return;
  if (deleteArmed !== preset.id) {
    deleteArmed = preset.id;
    renderBands();
    return;
  }
  deleteArmed = null;
  act(async () => {
    await call("DELETE", "/presets/" + encodeURIComponent(preset.id));
    if (Array.isArray(S.presets)) S.presets = S.presets.filter((p) => p.id !== preset.id);
    report("phone_eq_edit", { what: "delete" });
    say("Deleted " + preset.name + ".");
    await refreshPresets();
  });
});

// ---- effects: every plugin the computer lets a phone set ---------------------------
// The computer keeps some plugins to itself; every other installed one is listed, with
// its switch where it has one. A plugin with nothing stored yet reads as its own
// default: off, but for the presets per device. The crossfeed is on while its level
// is one, and switching it on chooses the middle level, as the computer does.
const OWN_PLUGINS = ["remote", "streaming", "sync", "sweep-tune", "context-eq"];
const PLUGIN_NAMES = {
  tone: "Tone", loudness: "Loudness", crossfeed: "Crossfeed", limiter: "Limiter", widener: "Speaker widener",
  "linear-phase": "Linear phase", "dac-sync": "RER odud", convolver: "Convolution", "per-device": "Presets per device",
  "personal-autoeq": "Room correction",
};
const enabledSwitch = (byDefault) => ({
  on: (settings) => (typeof settings.enabled === "boolean" ? settings.enabled : byDefault),
  patch: (on) => ({ enabled: on }),
});
const SWITCHES = {
  tone: enabledSwitch(false), loudness: enabledSwitch(false), limiter: enabledSwitch(false),
  widener: enabledSwitch(false), "linear-phase": enabledSwitch(false), "dac-sync": enabledSwitch(false),
  convolver: enabledSwitch(false), "per-device": enabledSwitch(true),
  crossfeed: {
    on: (settings) => typeof settings.level === "string" && settings.level !== "off",
    patch: (on) => ({ level: on ? "medium" : "off" }),
  },
  // Room correction has no settings of its own: it is set up on the computer.
  "personal-autoeq": null,
};
// How a plugin switches: by the table, else by an "enabled" setting it already has.
function switchOf(plugin, settings) {
  if (Object.prototype.hasOwnProperty.call(SWITCHES, plugin.id)) return SWITCHES[plugin.id];
  return typeof settings.enabled === "boolean" ? enabledSwitch(false) : null;
}
// What keeps a plugin from playing, as the computer reports it.
function pluginTrouble(plugin) {
  if (plugin.state === "bypassed" || plugin.bypass === true) return "Switched off on the computer.";
  if (plugin.state === "manual_retry") return "Stopped: Try again on the computer.";
  if (plugin.state === "failed") return typeof plugin.reason === "string" && plugin.reason ? "Stopped: " + plugin.reason : "Stopped.";
  return "";
}
// One listing asked at a time; what changes meanwhile asks once more after it.
let pluginsAsking = null;
let pluginsAgain = false;
export async function refreshPlugins() {
  if (!can("sound")) return;
  if (pluginsAsking) { pluginsAgain = true; return pluginsAsking; }
  pluginsAsking = (async () => {
    do {
      pluginsAgain = false;
      try { S.plugins = await call("GET", "/plugins"); } catch (e) { S.plugins = null; }
      renderPlugins();
    } while (pluginsAgain);
  })();
  try { await pluginsAsking; } finally { pluginsAsking = null; }
}
function renderPlugins() {
  const list = (Array.isArray(S.plugins) ? S.plugins : []).filter((p) => p && typeof p.id === "string" && !OWN_PLUGINS.includes(p.id));
  show("plugins-card", list.length > 0 && can("sound"));
  rebuild($("plugins"), list, () => fillPlugins($("plugins"), list));
}
function fillPlugins(ul, list) {
  for (const plugin of list) {
    const name = PLUGIN_NAMES[plugin.id] || plugin.id;
    const settings = plugin.settings && typeof plugin.settings === "object" && !Array.isArray(plugin.settings) ? plugin.settings : {};
    const how = switchOf(plugin, settings);
    const trouble = pluginTrouble(plugin);
    const li = el("li");
    li.dataset.plugin = plugin.id;
    const line = el("div", "row spread item");
    const words = el("span", "grow");
    words.append(el("div", "ellipsis", name));
    const note = trouble || (how ? "" : "Set up on the computer.");
    if (note) words.append(el("div", "sub", note));
    line.append(words);
    if (how) {
      // Switched off on the computer, it doesn't play whatever its setting says.
      const bypassed = plugin.state === "bypassed" || plugin.bypass === true;
      const on = how.on(settings) && !bypassed;
      const toggle = el("button", "switch");
      toggle.setAttribute("role", "switch");
      toggle.dataset.plugin = plugin.id;
      toggle.setAttribute("aria-checked", String(on));
      toggle.setAttribute("aria-label", name + " on");
      // A plugin switched off on the computer is switched on there again.
      toggle.disabled = bypassed;
      toggle.addEventListener("click", () => act(async () => {
        await call("POST", "/plugins/" + encodeURIComponent(plugin.id), how.patch(!on));
        report("phone_eq_edit", { what: "plugin" });
        await refreshPlugins();
      }));
      line.append(toggle);
    }
    li.append(line);
    ul.append(li);
  }
}

// ---- volume ----------------------------------------------------------------------
let volumeDragging = false;
let volumeSending = null;
let volumeWanted = null;
export async function refreshVolume() {
  try {
    S.volume = await call("GET", "/volume");
  } catch (e) {
    S.volume = null;
    text("volume-note", e.message);
  }
  renderVolume();
}
export function renderVolume() {
  const v = S.volume;
  const slider = $("volume");
  const settable = !!(v && v.settable && typeof v.db === "number");
  slider.disabled = !settable;
  $("mute").disabled = !(v && v.mute_settable);
  show("volume-note", !settable);
  if (v && !settable) text("volume-note", "This output's volume can't be set from here.");
  if (!v) { text("volume-value", "–"); return; }
  slider.min = String(v.min_db);
  slider.max = String(v.max_db);
  if (!volumeDragging && volumeWanted === null && typeof v.db === "number") slider.value = String(v.db);
  text("volume-value", v.mute ? "Muted" : typeof v.db === "number" ? db(Math.round(v.db * 2) / 2) : "–");
  $("mute").setAttribute("aria-pressed", String(!!v.mute));
  text("mute", v.mute ? "Unmute" : "Mute");
}
// The newest position is sent once the previous request has answered.
async function sendVolume() {
  if (volumeSending) return;
  while (volumeWanted !== null) {
    const target = volumeWanted;
    volumeWanted = null;
    volumeSending = call("POST", "/volume", { db: target });
    try { S.volume = await volumeSending; } catch (e) { say(e.message); }
    volumeSending = null;
  }
  renderVolume();
}
$("volume").addEventListener("pointerdown", () => { volumeDragging = true; });
$("volume").addEventListener("input", () => {
  volumeWanted = Number($("volume").value);
  text("volume-value", db(volumeWanted));
  sendVolume();
});
$("volume").addEventListener("change", () => { volumeDragging = false; });
$("mute").addEventListener("click", () => act(async () => {
  S.volume = await call("POST", "/volume", { mute: !(S.volume && S.volume.mute) });
  renderVolume();
}));
