// The phone page's script, kept out of the page so that the page's policy allows no
// inline script at all.
"use strict";
(() => {
  // ---- small helpers ---------------------------------------------------------------
  const $ = (id) => document.getElementById(id);
  // Every text that reaches the page goes through textContent: song titles and names
  // come from other people's devices.
  const el = (tag, cls, text) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  };
  const text = (id, value) => { $(id).textContent = value === undefined || value === null ? "" : String(value); };
  // By the attribute, which pictures (SVG) honour as well.
  const show = (id, on) => { $(id).toggleAttribute("hidden", !on); };
  const hex = (bytes) => Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
  // A list is built again only when what it shows has changed: events and polls come
  // often, and a row replaced under a finger loses its tap (the press lands on the old
  // row, the release on the new one) or closes a picker the user has open. True when
  // `box` was built again from `what`.
  const built = new WeakMap();
  function rebuild(box, what, build) {
    const key = JSON.stringify(what === undefined ? null : what);
    if (built.get(box) === key) return false;
    built.set(box, key);
    box.replaceChildren();
    build();
    return true;
  }
  const db = (value) => (value > 0 ? "+" : value < 0 ? "−" : "") + Math.abs(value).toFixed(Number.isInteger(value) ? 0 : 1) + " dB";

  class Refusal extends Error {
    constructor(status, sentence, body) { super(sentence); this.status = status; this.body = body; }
  }

  // One request to the daemon: the JSON answer, or a Refusal carrying the daemon's own
  // sentence. A request that never reaches the daemon has status 0.
  async function call(method, path, body) {
    const init = { method, credentials: "same-origin", cache: "no-store", headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      throw new Refusal(0, "korvel can't be reached: is the computer awake and on this network?");
    }
    const raw = await response.text();
    let data = null;
    try { data = raw ? JSON.parse(raw) : null; } catch (e) { data = null; }
    if (!response.ok) {
      const sentence = data && typeof data.error === "string" ? data.error : "korvel answered " + response.status + ".";
      throw new Refusal(response.status, sentence, data);
    }
    return data;
  }

  // A word stays six seconds, or the shorter time in milliseconds the toast's "data-stay"
  // gives (a test that waits a word out).
  let toastTimer = 0;
  function say(sentence) {
    const toast = $("toast");
    toast.textContent = sentence;
    toast.hidden = false;
    clearTimeout(toastTimer);
    const stay = Number(toast.dataset.stay);
    toastTimer = setTimeout(() => { toast.hidden = true; }, stay > 0 && stay < 6000 ? stay : 6000);
  }
  // Runs an action; a refusal is shown as its sentence.
  async function act(action) {
    try { return await action(); } catch (e) { say(e instanceof Refusal ? e.message : String(e)); return undefined; }
  }

  // A usage event for korvel's own statistics: sent once, never retried, never shown.
  function report(event, properties) {
    try {
      fetch("/remote/analytics", {
        method: "POST", credentials: "same-origin", cache: "no-store", keepalive: true,
        headers: { "Content-Type": "application/json" }, body: JSON.stringify({ event, properties }),
      }).catch(() => {});
    } catch (e) { /* a page that can't send keeps working */ }
  }

  // ---- what the page knows ---------------------------------------------------------
  const S = {
    me: null, state: null, presets: null, volume: null, nowPlaying: null, playing: null,
    queue: null, sweep: null, measure: null, plugins: null, tab: "play",
  };

  // What this phone may do: members everything; guests by their level.
  function can(what) {
    const me = S.me;
    if (!me) return false;
    if (me.role === "member") return true;
    const level = me.level || "music";
    if (what === "sound") return level === "full";
    if (what === "media" || what === "volume") return level !== "music";
    if (what === "music") return true;
    return false;  // tuning, measuring, invites and links are members' only
  }

  // ---- pairing ---------------------------------------------------------------------
  // A link's fragment: "#c=" a pairing code, "#t=" a link token, "#g=" an invite.
  function takeFragment() {
    const match = /^#([ctg])=([^&]*)$/.exec(location.hash);
    if (!match) return null;
    history.replaceState(null, "", location.pathname + location.search);
    try {
      return { kind: match[1], value: decodeURIComponent(match[2]) };
    } catch (e) {
      return null;
    }
  }

  function showPair(sentence, title) {
    stopEvents();
    S.me = null;
    show("remote", false);
    show("tabs", false);
    show("pair", true);
    text("pair-title", title || "Pair this phone");
    if (sentence) text("pair-why", sentence);
    setConn("idle", "Not paired");
  }

  async function pair(body) {
    text("pair-error", "");
    $("pair-go").disabled = true;
    try {
      await call("POST", "/pair", body);
      await enter();
    } catch (e) {
      text("pair-error", e.message);
    } finally {
      $("pair-go").disabled = false;
    }
  }

  async function join(invite) {
    text("pair-title", "Joining as a guest…");
    try {
      await call("POST", "/pair/guest", { invite });
      await enter();
    } catch (e) {
      showPair(null, "Pair this phone");
      text("pair-error", e.message);
    }
  }

  $("pair-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const code = $("code").value.trim();
    pair({ code });
  });

  // Who this phone is; the remote when it is paired, the pairing form otherwise.
  async function enter() {
    try {
      S.me = await call("GET", "/remote/me");
    } catch (e) {
      if (e.status === 401) return showPair(e.message);
      setConn("lost", "Reconnecting…");
      text("banner", e.message);
      show("banner", true);
      return retryLater();
    }
    showRemote();
  }

  let openedReported = false;
  function showRemote() {
    if (!openedReported && S.me) {
      openedReported = true;
      const standalone = matchMedia("(display-mode: standalone)").matches || navigator.standalone === true;
      report("phone_opened", { role: S.me.role === "guest" ? "guest" : "member",
                               level: S.me.role === "guest" ? (S.me.level || "music") : null, standalone });
    }
    show("pair", false);
    show("remote", true);
    show("tabs", true);
    renderMe();
    applyAccess();
    openEvents();
  }

  // ---- the event stream ------------------------------------------------------------
  let source = null;
  let retryMs = 1000;
  let retryTimer = 0;
  const EVENTS = ["state", "presets", "volume", "now_playing", "playing", "queue", "sweep_tune", "streaming", "refetch"];

  function setConn(state, words) {
    $("conn").dataset.state = state;
    text("conn-text", words);
  }

  function stopEvents() {
    clearTimeout(retryTimer);
    if (source) { source.close(); source = null; }
  }

  function openEvents() {
    stopEvents();
    setConn("idle", "Connecting…");
    const stream = new EventSource("/events");
    source = stream;
    stream.onopen = () => {
      retryMs = 1000;
      setConn("live", "Connected");
      show("banner", false);
      refreshAll();
    };
    stream.onerror = () => {
      if (source !== stream) return;
      // The browser would retry on its own, but not after a refusal; the page decides.
      stream.close();
      source = null;
      setConn("lost", "Reconnecting…");
      text("banner", "The connection to korvel dropped. Reconnecting…");
      show("banner", true);
      retryLater();
    };
    for (const name of EVENTS) {
      stream.addEventListener(name, (event) => {
        let data = null;
        try { data = JSON.parse(event.data); } catch (e) { return; }
        onEvent(name, data);
      });
    }
  }

  function retryLater() {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(async () => {
      try {
        S.me = await call("GET", "/remote/me");
      } catch (e) {
        if (e.status === 401) return showPair(e.message);
        retryMs = Math.min(retryMs * 2, 15000);
        text("banner", e.status ? e.message : "korvel can't be reached. Trying again…");
        show("banner", true);
        return retryLater();
      }
      showRemote();
    }, retryMs);
  }

  function reconnectNow() {
    if (!S.me || source) return;
    retryMs = 250;
    retryLater();
  }
  window.addEventListener("online", reconnectNow);
  document.addEventListener("visibilitychange", () => { if (!document.hidden) reconnectNow(); });

  function onEvent(name, data) {
    switch (name) {
      case "state":
        S.state = data;
        renderState();
        renderSweep();
        // Plugin settings and switches change with the state, on the computer too.
        refreshPlugins();
        break;
      case "presets": S.presets = data; renderPresets(); break;
      case "volume":
        if (data === null) { if (can("volume")) refreshVolume(); } else { S.volume = data; renderVolume(); }
        break;
      case "now_playing": S.nowPlaying = data; renderNowPlaying(); break;
      case "playing":
        if (data === null) { refreshPlaying(); break; }
        S.playing = data;
        renderQueue();
        // The queue stops for other music, and plays again, without a change of its
        // own: what plays says whether the queue's song is the one playing.
        if (S.queue && typeof S.queue.cursor === "number" && (data.queue_uid === null) !== !!S.queue.paused) refreshQueue();
        break;
      case "queue": if (!S.queue || !data || data.version !== S.queue.version) refreshQueue(); break;
      case "sweep_tune": takeSweep(data); break;
      case "streaming": takeMusicStatus(data); break;
      case "refetch": refetch(data && data.event); break;
    }
  }

  // An event too large for the phone's stream arrives as a notice naming it.
  function refetch(name) {
    if (name === "state" && can("sound")) act(async () => {
      S.state = await call("GET", "/state");
      renderState();
      refreshPlugins();
    });
    else if (name === "presets") refreshPresets();
    else if (name === "now_playing") act(async () => { S.nowPlaying = await call("GET", "/now-playing"); renderNowPlaying(); });
    else if (name === "volume") refreshVolume();
    else if (name === "queue" || name === "playing") refreshQueue();
    else if (name === "sweep_tune") refreshSweep();
    else if (name === "streaming") refreshMusic();
  }

  function refreshAll() {
    refreshMusic();
    refreshPresets();
    refreshPlugins();
    refreshQueue();
    refreshPlaying();
    if (S.tab === "tune") { refreshSweep(); refreshMeasure(); }
  }

  // ---- access ----------------------------------------------------------------------
  function applyAccess() {
    const tabs = { play: true, sound: can("sound"), tune: can("tune"), phone: true };
    for (const button of document.querySelectorAll("nav.tabs button")) button.hidden = !tabs[button.dataset.tab];
    if (!tabs[S.tab]) selectTab("play");
    show("volume-card", can("volume"));
    for (const id of ["key-previous", "key-toggle", "key-next"]) $(id).disabled = !can("media");
    show("invite-card", can("invite"));
    show("link-card", can("invite"));
    show("queue-clear", false);
  }

  function selectTab(name) {
    S.tab = name;
    for (const button of document.querySelectorAll("nav.tabs button"))
      button.setAttribute("aria-selected", String(button.dataset.tab === name));
    for (const tab of ["play", "sound", "tune", "phone"]) show("tab-" + tab, tab === name);
    if (name === "tune") { refreshSweep(); refreshMeasure(); }
    measurePolling(name === "tune");
    window.scrollTo(0, 0);
    // The preset in use, where the list is long.
    const chosen = name === "sound" && document.querySelector('#presets [aria-pressed="true"]');
    if (chosen) chosen.scrollIntoView({ block: "center" });
  }
  // The tabs the statistics know: the music and the sound.
  const REPORTED_TABS = { play: "music", sound: "eq" };
  for (const button of document.querySelectorAll("nav.tabs button"))
    button.addEventListener("click", () => {
      const tab = button.dataset.tab;
      if (tab !== S.tab && REPORTED_TABS[tab]) report("phone_tab", { tab: REPORTED_TABS[tab] });
      selectTab(tab);
    });

  // ---- this phone ------------------------------------------------------------------
  const LEVELS = { music: "music only", music_controls: "music and controls", full: "everything but tuning" };
  function renderMe() {
    const me = S.me;
    if (!me) return;
    if (document.activeElement !== $("me-name")) $("me-name").value = me.name || "";
    if (me.role === "member") {
      text("me-role", "Paired with korvel.");
    } else {
      const until = me.expires_at ? new Date(me.expires_at * 1000).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : null;
      text("me-role", "Guest: " + (LEVELS[me.level] || LEVELS.music) + (until ? ", until " + until + "." : "."));
    }
  }

  $("rename-form").addEventListener("submit", (event) => {
    event.preventDefault();
    act(async () => {
      S.me = await call("POST", "/remote/me", { name: $("me-name").value });
      renderMe();
      say("Renamed.");
    });
  });

  $("invite").addEventListener("click", () => act(async () => {
    const level = $("invite-level").value || null;
    const invite = await call("POST", "/remote/invite", { level });
    report("phone_invite", { level: invite.level || level || "music" });
    text("invite-url", invite.url);
    show("invite-out", true);
  }));
  $("invites-end").addEventListener("click", () => act(async () => {
    await call("DELETE", "/remote/invite");
    show("invite-out", false);
    say("Your invites have ended.");
  }));
  $("invite-copy").addEventListener("click", () => act(async () => {
    const url = $("invite-url").textContent;
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(url);
      say("Copied.");
    } else {
      const range = document.createRange();
      range.selectNodeContents($("invite-url"));
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      say("Selected: copy it from the menu.");
    }
  }));
  $("invite-share").addEventListener("click", () => act(async () => {
    const url = $("invite-url").textContent;
    if (navigator.share) await navigator.share({ title: "korvel", text: "Join my korvel remote", url });
    else say("This browser can't share: copy the link instead.");
  }));
  $("link").addEventListener("click", () => act(async () => {
    const link = await call("POST", "/pair/link", {});
    text("link-url", location.origin + "/#t=" + link.token);
    show("link-url", true);
  }));

  // ---- state: the switch -----------------------------------------------------------
  // A command's answer holds the stored part of the state; what it leaves out (the
  // output, say) stays as the last event said.
  function takeState(state) {
    if (state && typeof state === "object") S.state = Object.assign({}, S.state, state);
    renderState();
  }
  function renderState() {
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
  async function refreshPresets() {
    if (!can("sound")) return;
    await act(async () => { S.presets = await call("GET", "/presets"); renderPresets(); });
  }
  function renderPresets() {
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
  async function refreshPlugins() {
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
  async function refreshVolume() {
    try {
      S.volume = await call("GET", "/volume");
    } catch (e) {
      S.volume = null;
      text("volume-note", e.message);
    }
    renderVolume();
  }
  function renderVolume() {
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

  // ---- now playing and the media keys ----------------------------------------------
  let artworkKey = null;
  function renderNowPlaying() {
    const np = S.nowPlaying;
    const available = !!(np && np.available && (np.title || np.artist));
    text("np-title", available ? np.title || "Unknown title" : "Nothing is playing");
    text("np-artist", available ? [np.artist, np.album].filter(Boolean).join(" · ") : "");
    text("np-app", available ? np.app_name || np.app || "" : "");
    // What plays can be looked for in the catalogue of a service that plays here.
    const findable = available && usable(M.service);
    show("np-go", findable);
    for (const button of document.querySelectorAll("#np-go [data-go]")) {
      const go = button.dataset.go;
      button.hidden = !(findable && (go === "track" ? np.title : go === "album" ? np.album : np.artist));
    }
    const playing = !!(np && np.playing);
    $("key-toggle").setAttribute("aria-label", playing ? "Pause" : "Play");
    $("key-toggle-shape").setAttribute("d", playing ? "M6 4.5h4v15H6zm8 0h4v15h-4z" : "M7 4.5v15L20 12z");
    const key = available && np.artwork ? [np.title, np.artist, np.album, np.id].join("\u0001") : null;
    if (key !== artworkKey) {
      artworkKey = key;
      const img = $("np-img");
      if (key) {
        img.onload = () => { img.hidden = false; show("np-note", false); };
        img.onerror = () => { img.hidden = true; show("np-note", true); };
        img.src = "/now-playing/artwork?v=" + encodeURIComponent(hashKey(key));
      } else {
        img.hidden = true;
        img.removeAttribute("src");
        show("np-note", true);
      }
    }
  }
  function hashKey(key) {
    let h = 2166136261;
    for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 16777619);
    return (h >>> 0).toString(36);
  }
  function media(command) {
    return () => act(async () => { await call("POST", "/media", { command }); });
  }
  $("key-previous").addEventListener("click", media("previous"));
  $("key-next").addEventListener("click", media("next"));
  $("key-toggle").addEventListener("click", media("toggle"));

  // ---- the play queue --------------------------------------------------------------
  async function refreshQueue() {
    const shown = S.queue;
    let queue = null;
    try {
      queue = await call("GET", "/streaming/queue");
    } catch (e) {
      // A newer queue came meanwhile: this look's failure says nothing of it.
      if (S.queue !== shown) return;
      if (e.status !== 404) say(e.message);
    }
    takeQueue(queue, shown);
  }
  // A queue an answer gave, unless a newer one came while it was asked for: a look
  // asked before an edit may be answered after the edit's own answer, and would draw
  // the order the edit changed. `shown` is the queue shown when the request left; only
  // a queue taken since is compared, so a daemon started again (its count from 0) is
  // followed.
  function takeQueue(queue, shown) {
    const since = S.queue !== shown && S.queue;
    if (since && queue && typeof queue.version === "number" && queue.version < S.queue.version) return;
    S.queue = queue;
    renderQueue();
  }
  async function refreshPlaying() {
    try { S.playing = await call("GET", "/playing"); } catch (e) { S.playing = null; }
    renderQueue();
  }
  function renderQueue() {
    const items = S.queue && Array.isArray(S.queue.items) ? S.queue.items : [];
    const current = S.queue ? S.queue.cursor : null;
    rebuild($("queue"), [items, current], () => fillQueue($("queue"), items, current));
    show("queue-empty", items.length === 0);
    show("queue-clear", items.length > 0);
    // The last change can be undone; a queue that stopped for other music resumes
    // at its current song.
    show("queue-undo", !!(S.queue && S.queue.undo));
    show("queue-resume", !!(S.queue && S.queue.paused && typeof current === "number" && items[current]));
  }
  function fillQueue(ul, items, current) {
    items.forEach((item, index) => {
      const li = el("li");
      const row = el("div", "row");
      const button = el("button", "item grow");
      button.setAttribute("aria-current", String(index === current));
      button.append(el("span", "check"));
      const words = el("span", "grow");
      words.append(el("div", "ellipsis", item.title || "Unknown title"));
      words.append(el("div", "sub ellipsis", [item.artist, item.album].filter(Boolean).join(" · ")));
      button.append(words);
      button.addEventListener("click", () => act(() => editQueue({ op: "jump", uid: item.uid })));
      row.append(button);
      // Only songs still to play can be moved or taken out; a song moves up to just
      // after the current one, and down past the song after it.
      const waiting = current === null || current === undefined || index > current;
      if (waiting) {
        const first = current === null || current === undefined ? 0 : current + 1;
        const name = item.title || "this song";
        if (index > first) {
          const up = el("button", "x", "↑");
          up.setAttribute("aria-label", "Move " + name + " up");
          const after = index - 2 >= 0 ? items[index - 2].uid : null;
          up.addEventListener("click", () => act(() => editQueue({ op: "move", uid: item.uid, after_uid: after })));
          row.append(up);
        }
        if (index + 1 < items.length) {
          const down = el("button", "x", "↓");
          down.setAttribute("aria-label", "Move " + name + " down");
          down.addEventListener("click", () => act(() => editQueue({ op: "move", uid: item.uid, after_uid: items[index + 1].uid })));
          row.append(down);
        }
        const remove = el("button", "x", "×");
        remove.setAttribute("aria-label", "Remove " + name);
        remove.addEventListener("click", () => act(() => editQueue({ op: "remove", uid: item.uid })));
        row.append(remove);
      }
      li.append(row);
      ul.append(li);
    });
  }
  // An edit of the queue, reported by the statistics' word for it.
  async function editQueue(edit, word) {
    const shown = S.queue;
    const answer = await call("POST", "/streaming/queue", edit);
    report("phone_queue_edit", { op: word || edit.op });
    if (answer && Array.isArray(answer.items)) takeQueue(answer, shown);
  }
  $("queue-clear").addEventListener("click", () => act(() => editQueue({ op: "clear" })));
  $("queue-undo").addEventListener("click", () => act(() => {
    if (S.queue) return editQueue({ op: "undo", expected_version: S.queue.version }, "restore");
  }));
  $("queue-resume").addEventListener("click", () => act(() => {
    const current = S.queue && typeof S.queue.cursor === "number" ? S.queue.items[S.queue.cursor] : null;
    if (current) return editQueue({ op: "jump", uid: current.uid }, "resume");
  }));

  // ---- music: the services, finding, pages, playing and signing in -------------------
  // Everything here goes through the computer's player; what it refuses is said as its
  // sentence. Titles and names come from the services and other people: text only.
  const SERVICES = { apple: "Apple Music", tidal: "TIDAL" };
  const M = { status: null, accounts: null, service: null, pages: [] };

  async function refreshMusic() {
    try { M.status = await call("GET", "/streaming"); } catch (e) { M.status = null; }
    await refreshAccounts();
  }
  // Who is signed in asks the computer's player, which may take its time: what the
  // computer can play shows at once, and the accounts when they come.
  async function refreshAccounts() {
    if (!M.service || !SERVICES[M.service]) {
      const ready = Object.keys(SERVICES).filter((name) => usable(name));
      M.service = ready.length ? ready[ready.length - 1] : "tidal";
    }
    renderServices();
    try { M.accounts = await call("GET", "/streaming/me"); } catch (e) { M.accounts = null; }
    renderServices();
  }
  // Whether the computer says it can play the service now.
  const usable = (name) => !!(M.status && M.status[name] && M.status[name].available);
  // What the computer can play, as it changes (its player started or stopped, a service
  // signed in there): a service that came or went asks again who is signed in.
  function takeMusicStatus(status) {
    if (!status || typeof status !== "object") return;
    const ready = () => Object.keys(SERVICES).map(usable).join();
    const before = ready();
    M.status = status;
    if (ready() !== before) refreshAccounts(); else renderServices();
  }
  function renderServices() {
    const box = $("services");
    rebuild(box, M.service, () => {
      for (const [name, title] of Object.entries(SERVICES)) {
        const button = el("button", null, title);
        button.type = "button";
        button.setAttribute("role", "radio");
        button.dataset.service = name;
        button.setAttribute("aria-checked", String(name === M.service));
        button.addEventListener("click", () => { M.service = name; renderServices(); });
        box.append(button);
      }
    });
    const info = M.status && M.status[M.service];
    const why = info && !info.available ? info.why || SERVICES[M.service] + " can't play on the computer now." : "";
    text("find-note", why);
    show("find-note", !!why);
    renderAccount();
    renderNowPlaying();
  }
  function renderAccount() {
    const name = M.service;
    const account = M.accounts ? M.accounts[name] : null;
    // Only a paired phone signs in with its own account, and only where the service plays.
    show("account", usable(name));
    if (account) {
      const who = account.name || account.storefront || "your account";
      text("account-text", "Signed in to " + SERVICES[name] + " as " + who + ".");
    } else {
      text("account-text", "Sign in to " + SERVICES[name] + " to see your own library.");
    }
    show("sign-in", !account);
    show("sign-out", !!account);
    show("mine", usable(name) && !!account);
    // The computer's own library and what the service picks for it, where the computer
    // lets this phone browse them.
    show("host-library", usable(name) && !!(M.accounts && M.accounts.mac_library === true));
  }

  // A catalogue item as the queue takes a song.
  function songOf(item, service) {
    return {
      service, id: String(item.id), title: item.title,
      artist: typeof item.artist === "string" ? item.artist : typeof item.subtitle === "string" ? item.subtitle : "",
      album: typeof item.album === "string" ? item.album : null,
      artwork: typeof item.artwork === "string" ? item.artwork : null,
      duration: typeof item.duration === "number" ? item.duration : null,
    };
  }
  const playable = (item) => item && item.kind === "song" && item.playable !== false && item.id && item.title;

  // A search answer ({songs, albums}) as a page of sections.
  function searchPage(found, service, q) {
    const songs = (found && Array.isArray(found.songs) ? found.songs : []).map((s) => Object.assign(
      { kind: "song", service, playable: true, subtitle: s.artist || "" }, s));
    const albums = (found && Array.isArray(found.albums) ? found.albums : []).map((a) => Object.assign(
      { kind: "album", service, subtitle: a.artist || "" }, a));
    const sections = [];
    if (songs.length) sections.push({ id: "songs", title: "Songs", items: songs });
    if (albums.length) sections.push({ id: "albums", title: "Albums", items: albums });
    return { title: "\u201c" + q + "\u201d", sections };
  }

  // What the statistics call where a song was played from, by the page it was on.
  const FROM = {
    search: "search", link: "link", album: "album", artist: "artist", playlist: "playlist", recommendations: "for_you",
  };
  const fromOf = (view) => (view.kind.startsWith("library-") ? "library" : FROM[view.kind] || "search");
  const browseWord = (kind) => (kind === "recommendations" ? "for_you" : kind.replace("-", "_"));

  function query(params) {
    return Object.entries(params).filter(([, v]) => v !== null && v !== undefined && v !== "")
      .map(([k, v]) => encodeURIComponent(k) + "=" + encodeURIComponent(v)).join("&");
  }
  // One browse of the computer's player.
  function browse(service, kind, extra) {
    return call("GET", "/streaming/browse?" + query(Object.assign({ service, kind }, extra)));
  }

  // At most this many pages to go back through, and rows kept on one list.
  const MOST_PAGES = 20;
  const MOST_ROWS = 1000;
  function openView(view, replace) {
    if (replace) M.pages = [];
    M.pages.push(view);
    if (M.pages.length > MOST_PAGES) M.pages.shift();
    renderPage();
    $("page-card").scrollIntoView({ block: "start" });
  }
  // A page of the service: an album, artist, playlist or a list of the phone's own.
  async function openPage(service, kind, id, title, mine, whose) {
    report("phone_browse", { service, kind: browseWord(kind), mine: !!mine });
    let page;
    try {
      page = await browse(service, kind, { id, as: mine ? "me" : null });
    } catch (e) {
      say(e.message);
      return;
    }
    const view = Object.assign({ service, kind, id: id || null, mine: !!mine }, page || {});
    // The page's own title, else the name it was opened by.
    if (typeof view.title !== "string" || !view.title) view.title = title || "";
    // A list of a library says whose it is.
    if (whose && (typeof view.subtitle !== "string" || !view.subtitle)) view.subtitle = whose;
    openView(view, false);
  }

  const SEARCH_ORDER = ["songs", "albums", "artists", "playlists"];
  const searchRank = (section) => (SEARCH_ORDER.includes(section.id) ? SEARCH_ORDER.indexOf(section.id) : SEARCH_ORDER.length);
  $("find-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const q = $("find").value.trim();
    if (!q) return;
    const service = M.service || "tidal";
    if (/^https:\/\//i.test(q)) return act(() => pasted(service, q));
    act(async () => {
      report("phone_search", { service });
      let found;
      try {
        found = await browse(service, "search", { q });
      } catch (e) {
        text("find-note", e.status === 404 ? "Finding music from the phone isn't available on this computer yet." : e.message);
        show("find-note", true);
        return;
      }
      show("find-note", false);
      // Songs first, then albums, artists and playlists.
      const sections = (found && Array.isArray(found.sections) ? found.sections : []).slice()
        .sort((a, b) => searchRank(a) - searchRank(b));
      openView({ service, kind: "search", id: null, q, title: "\u201c" + q + "\u201d", sections }, true);
    });
  });

  // A shared link: what it names, as the computer finds it on the chosen service.
  function linkWords(q) {
    let url;
    try { url = new URL(q); } catch (e) { return { source: null, kind: null }; }
    const host = url.hostname.toLowerCase();
    const source = /(^|\.)spotify\.(com|link)$/.test(host) ? "spotify"
      : /(^|\.)apple\.com$/.test(host) ? "apple" : /(^|\.)tidal\.com$/.test(host) ? "tidal" : null;
    const path = url.pathname.toLowerCase();
    const kind = url.searchParams.has("i") || /\/(track|song)\//.test(path) ? "song"
      : /\/album\//.test(path) ? "album" : /\/artist\//.test(path) ? "artist" : /\/playlist\//.test(path) ? "playlist" : null;
    return { source, kind };
  }
  async function pasted(service, q) {
    const words = linkWords(q);
    let page = null;
    let refusal = null;
    try { page = await browse(service, "link", { q }); } catch (e) { refusal = e; }
    const count = page && Array.isArray(page.sections) ? page.sections.reduce((n, s) => n + (Array.isArray(s.items) ? s.items.length : 0), 0) : 0;
    if (words.source) report("phone_link_pasted", { service, source: words.source, kind: words.kind, found: count > 0 });
    if (refusal) {
      text("find-note", refusal.message);
      show("find-note", true);
      return;
    }
    show("find-note", false);
    openView(Object.assign({ service, kind: "link", id: null, title: "From your link" }, page), true);
  }

  // A catalogue picture, through korvel on the computer: the page loads none from
  // elsewhere. A picture that doesn't come leaves its place empty.
  const pictureURL = (address) => (typeof address === "string" && /^https?:\/\//i.test(address)
    ? "/streaming/artwork?" + query({ url: address }) : null);
  function picture(address) {
    const url = pictureURL(address);
    if (!url) return null;
    const img = el("img", "thumb");
    img.alt = "";
    img.loading = "lazy";
    img.addEventListener("error", () => { img.style.visibility = "hidden"; });
    img.src = url;
    return img;
  }

  function renderPage() {
    const view = M.pages[M.pages.length - 1];
    show("page-card", !!view);
    if (!view) return;
    text("page-title", view.title || "");
    const art = $("page-art");
    const artURL = pictureURL(view.artwork);
    art.onerror = () => { art.hidden = true; };
    if (artURL) { art.hidden = false; if (art.getAttribute("src") !== artURL) art.src = artURL; }
    else { art.hidden = true; art.removeAttribute("src"); }
    const by = typeof view.subtitle === "string" ? view.subtitle : "";
    text("page-subtitle", by);
    // An album's artist leads to the artist.
    $("page-subtitle").disabled = !(by && view.kind === "album");
    const box = $("page-sections");
    box.replaceChildren();
    const sections = Array.isArray(view.sections) ? view.sections : [];
    for (const section of sections) {
      const items = Array.isArray(section.items) ? section.items : [];
      if (!items.length && section.more == null) continue;
      if (section.title && sections.length > 1) box.append(el("div", "group", section.title));
      const ul = el("ul", "list");
      items.forEach((item) => ul.append(row(view, section, item)));
      box.append(ul);
      if (typeof section.more === "number" && items.length < MOST_ROWS) {
        const more = el("button", "chip", "More");
        more.addEventListener("click", () => act(() => loadMore(view, section)));
        box.append(more);
      }
    }
    const songs = sections.flatMap((s) => (Array.isArray(s.items) ? s.items : [])).filter(playable);
    show("page-actions", songs.length > 0 && ["album", "artist", "playlist"].includes(view.kind));
    const empty = sections.every((s) => !Array.isArray(s.items) || !s.items.length);
    text("page-note", empty ? "Nothing found." : "");
    show("page-note", empty);
  }

  function row(view, section, item) {
    const li = el("li");
    if (!item || typeof item !== "object") return li;
    const line = el("div", "row");
    const button = el("button", "item grow");
    const pic = picture(item.artwork);
    if (pic) button.append(pic);
    const words = el("span", "grow");
    words.append(el("div", "ellipsis", item.title || ""));
    const sub = item.kind === "song" && item.playable === false && item.why ? item.why
      : [item.kind === "song" ? item.artist || item.subtitle : item.subtitle, item.kind === "song" ? item.album : null]
        .filter(Boolean).join(" · ");
    words.append(el("div", "sub ellipsis", sub));
    button.append(words);
    line.append(button);
    li.append(line);
    const service = item.service || view.service;
    if (item.kind === "song") {
      if (!playable(item)) {
        button.classList.add("off");
        button.disabled = true;
        return li;
      }
      button.addEventListener("click", () => act(() => playFrom(view, section, item)));
      const more = el("button", "x", "⋯");
      more.setAttribute("aria-label", "More for " + (item.title || "this song"));
      const menu = el("div", "row-menu");
      menu.hidden = true;
      const choices = [
        ["Play next", () => queueSongs(view, [item], "play_next", "song")],
        ["Add to queue", () => queueSongs(view, [item], "add", "song")],
      ];
      if (item.album) choices.push(["Go to album", () => goTo("album", { title: item.title, artist: item.artist || item.subtitle, album: item.album }, "row", service)]);
      if (item.artist || item.subtitle) choices.push(["Go to artist", () => goTo("artist", { artist: item.artist || item.subtitle }, "row", service)]);
      for (const [label, action] of choices) {
        const choice = el("button", "chip", label);
        choice.addEventListener("click", () => { menu.hidden = true; act(action); });
        menu.append(choice);
      }
      more.addEventListener("click", () => { menu.hidden = !menu.hidden; });
      line.append(more);
      li.append(menu);
    } else if (["album", "artist", "playlist"].includes(item.kind)) {
      button.addEventListener("click", () => act(() => openPage(service, item.kind, item.id, item.title, false)));
    }
    return li;
  }

  async function loadMore(view, section) {
    const kind = view.kind === "link" ? null : view.kind;
    if (!kind) return;
    if (view.kind === "artist" && section.id === "albums") report("phone_browse", { service: view.service, kind: "artist_albums", mine: false });
    const next = await browse(view.service, kind === "search" ? "search" : kind,
                              { id: view.id, q: view.q, offset: section.more, as: view.mine ? "me" : null });
    const same = next && Array.isArray(next.sections) ? next.sections.find((s) => s.id === section.id) : null;
    section.items = (section.items || []).concat(same && Array.isArray(same.items) ? same.items : []);
    section.more = same && typeof same.more === "number" && same.more > section.more ? same.more : null;
    renderPage();
  }

  // The page a queued song came from, as the queue keeps it.
  function contextOf(view, first) {
    const kind = ["album", "artist", "playlist"].includes(view.kind) ? view.kind : "songs";
    const title = view.title && kind !== "songs" ? view.title : first.title;
    return { kind, id: kind !== "songs" && view.id ? String(view.id) : null, title };
  }
  async function editAnswer(edit) {
    const answer = await call("POST", "/streaming/queue", edit);
    if (answer && Array.isArray(answer.items)) { S.queue = answer; renderQueue(); }
    return answer;
  }
  // A song tapped: it plays now, and the songs after it on its list follow.
  async function playFrom(view, section, item) {
    const songs = (Array.isArray(section.items) ? section.items : []).filter(playable).slice(0, 500);
    const start = Math.max(0, songs.indexOf(item));
    const items = songs.map((s) => songOf(s, s.service || view.service));
    await editAnswer({ op: "play_now", items, start, context: contextOf(view, items[start]) });
    report("phone_play", { service: view.service, how: "play_now", kind: "song", from: fromOf(view) });
    say("Playing " + item.title + ".");
  }
  async function queueSongs(view, picked, how, kind) {
    const songs = picked.filter(playable).slice(0, 200).map((s) => songOf(s, s.service || view.service));
    if (!songs.length) return;
    await editAnswer({ op: how, items: songs });
    report("phone_play", { service: view.service, how, kind, from: fromOf(view) });
    say(how === "play_next" ? "Plays next." : "Added to the queue.");
  }
  // The page's own buttons: the whole album, artist or playlist.
  for (const button of document.querySelectorAll("#page-actions [data-how]")) {
    button.addEventListener("click", () => act(async () => {
      const view = M.pages[M.pages.length - 1];
      if (!view) return;
      const how = button.dataset.how;
      const all = (Array.isArray(view.sections) ? view.sections : []).flatMap((s) => (Array.isArray(s.items) ? s.items : [])).filter(playable);
      if (how === "play_next" || how === "add") return queueSongs(view, all, how, view.kind);
      if (how === "clear_and_play") await editAnswer({ op: "clear" });
      if (view.kind === "album" && view.id) {
        // The computer's player fetches the whole album itself.
        await call("POST", "/streaming/play", { service: view.service, album: String(view.id) });
      } else {
        const items = all.slice(0, 500).map((s) => songOf(s, s.service || view.service));
        await editAnswer({ op: "play_now", items, start: 0, context: contextOf(view, items[0]) });
      }
      report("phone_play", { service: view.service, how, kind: view.kind, from: fromOf(view) });
      refreshQueue();
      say("Playing " + (view.title || "it") + ".");
    }));
  }
  $("page-back").addEventListener("click", () => { M.pages.pop(); renderPage(); });
  $("page-subtitle").addEventListener("click", () => {
    const view = M.pages[M.pages.length - 1];
    if (view && view.subtitle) act(() => goTo("artist", { artist: view.subtitle }, "page", view.service));
  });
  for (const button of document.querySelectorAll("#mine [data-mine]")) {
    button.addEventListener("click", () => act(() => openPage(M.service, button.dataset.mine, null, button.textContent, true,
                                                              "Your " + SERVICES[M.service])));
  }
  for (const button of document.querySelectorAll("#host [data-host]")) {
    button.addEventListener("click", () => act(() => openPage(M.service, button.dataset.host, null, button.dataset.title, false,
                                                              "This computer's " + SERVICES[M.service])));
  }

  // Going to a song's album or artist, or finding the song itself, by the catalogue's
  // search: what matches by name is opened, and whether anything did is said.
  const same = (a, b) => typeof a === "string" && typeof b === "string" && a.trim().toLowerCase() === b.trim().toLowerCase();
  async function goTo(target, what, from, service) {
    service = service || M.service || "tidal";
    const q = (target === "album" ? [what.album, what.artist] : target === "artist" ? [what.artist] : [what.title, what.artist])
      .filter(Boolean).join(" ").slice(0, 100);
    if (!q.trim()) return;
    let found = null;
    try {
      found = await call("GET", "/streaming/search?" + query({ service, q }));
    } catch (e) {
      report("phone_go_to", { target, from, found: false });
      throw e;
    }
    const page = searchPage(found, service, q);
    const items = page.sections.flatMap((s) => s.items);
    if (target === "album") {
      const album = items.find((i) => i.kind === "album" && same(i.title, what.album) && (!what.artist || same(i.subtitle, what.artist)))
        || items.find((i) => i.kind === "album" && same(i.title, what.album));
      report("phone_go_to", { target, from, found: !!album });
      if (!album) { say("That album isn't on " + SERVICES[service] + "."); return; }
      return openPage(service, "album", album.id, album.title, false);
    }
    // An artist: what the search finds by that artist; a song: the search around it.
    const mine = target === "artist" ? items.filter((i) => same(i.kind === "song" ? i.artist || i.subtitle : i.subtitle, what.artist)) : items;
    const hit = target === "artist" ? mine.length > 0 : items.some((i) => i.kind === "song" && same(i.title, what.title));
    report("phone_go_to", { target, from, found: hit });
    if (!hit) { say((target === "artist" ? "That artist" : "That song") + " isn't on " + SERVICES[service] + "."); return; }
    const sections = page.sections.map((s) => Object.assign({}, s, { items: s.items.filter((i) => mine.includes(i)) }));
    openView({ service, kind: "search", id: null, q, title: target === "artist" ? what.artist : page.title, sections }, false);
  }
  for (const button of document.querySelectorAll("#np-go [data-go]")) {
    button.addEventListener("click", () => {
      const np = S.nowPlaying;
      if (np) act(() => goTo(button.dataset.go, { title: np.title, artist: np.artist, album: np.album }, "player", M.service));
    });
  }

  // ---- a phone's own sign-in -------------------------------------------------------------
  // The service's page comes back to "/remote/<service>/callback" on this address; the
  // sign-in is finished only when this browser started it, within its ten minutes.
  const SIGN_IN = "korvel.signIn";
  const SIGN_IN_LIFE = 10 * 60 * 1000;
  $("sign-in").addEventListener("click", () => act(async () => {
    const service = M.service;
    const started = await call("POST", "/streaming/login", { service });
    let url = null;
    try { url = new URL(started && started.url); } catch (e) { url = null; }
    // Only a web page is opened: never a script or another scheme from an answer.
    if (!url || (url.protocol !== "https:" && url.protocol !== "http:")) {
      report("phone_sign_in", { service, ok: false });
      say("The computer gave no sign-in page.");
      return;
    }
    sessionStorage.setItem(SIGN_IN, JSON.stringify({ service, until: Date.now() + SIGN_IN_LIFE }));
    location.assign(url.href);
  }));
  $("sign-out").addEventListener("click", () => act(async () => {
    await call("DELETE", "/streaming/login/" + encodeURIComponent(M.service));
    say("Signed out of " + SERVICES[M.service] + ".");
    await refreshMusic();
  }));

  // The sign-in this address brings back, taken out of the address at once.
  function takeSignIn() {
    const match = /^\/remote\/(apple|tidal)\/callback\/?$/.exec(location.pathname);
    if (!match) return null;
    const params = new URLSearchParams(location.search);
    const fragment = new URLSearchParams(location.hash.slice(1));
    history.replaceState(null, "", "/");
    const service = match[1];
    let started = null;
    try { started = JSON.parse(sessionStorage.getItem(SIGN_IN) || "null"); } catch (e) { started = null; }
    sessionStorage.removeItem(SIGN_IN);
    const ours = !!(started && started.service === service && typeof started.until === "number" && started.until > Date.now());
    const field = (name) => params.get(name) || fragment.get(name);
    const fields = service === "tidal" ? { state: field("state"), code: field("code") } : { id: field("id"), e: field("e"), c: field("c") };
    return { service, ours, refused: field("error"), fields };
  }
  async function finishSignIn(back) {
    const service = back.service;
    M.service = service;
    if (!back.ours) {
      say("That sign-in wasn't started on this phone. Sign in again.");
      return;
    }
    if (back.refused || Object.values(back.fields).some((v) => !v)) {
      report("phone_sign_in", { service, ok: false });
      say("The sign-in to " + SERVICES[service] + " didn't finish. Sign in again.");
      return;
    }
    try {
      const done = await call("POST", "/streaming/login/finish", Object.assign({ service }, back.fields));
      report("phone_sign_in", { service, ok: true });
      const who = done && done.account && (done.account.name || done.account.storefront);
      say("Signed in to " + SERVICES[service] + (who ? " as " + who : "") + ".");
    } catch (e) {
      report("phone_sign_in", { service, ok: false });
      say(e.message);
    }
    await refreshMusic();
  }

  // ---- Sweep Tune ------------------------------------------------------------------
  let sweepSequence = 0;
  let sweepBeat = 0;
  let sweepRenew = 0;
  const freqOf = (position) => Math.round(20 * Math.pow(1000, position / 1000));
  async function refreshSweep() {
    if (!can("tune")) return;
    try { takeSweep(await call("GET", "/sweep-tune")); } catch (e) { S.sweep = null; text("sweep-status", e.message); renderSweep(); }
  }
  // The next number for an owned request: above any the daemon has accepted.
  function nextSequence() {
    sweepSequence = Math.max(sweepSequence, S.sweep && S.sweep.sequence ? S.sweep.sequence : 0) + 1;
    return sweepSequence;
  }
  function renderSweep() {
    const doc = S.sweep;
    const mine = !!(doc && doc.status === "active" && doc.mine);
    if (!doc) {
      show("sweep-start", false);
      show("sweep-controls", false);
    } else if (doc.status !== "active") {
      text("sweep-status", "Find the frequencies your room or headphones make too loud or too quiet, by ear, with a test tone.");
      show("sweep-start", true);
      show("sweep-controls", false);
    } else if (!mine) {
      text("sweep-status", doc.owner ? "Sweep Tune runs on another phone." : "Sweep Tune runs on the computer.");
      show("sweep-start", false);
      show("sweep-controls", false);
    } else {
      const level = typeof doc.approved_db === "number"
        ? "Approved level " + db(doc.approved_db) + "."
        : "Approve a safe level on the computer, then play the tone.";
      text("sweep-status", "Tuning " + (doc.output_name || "this output") + ". " + level);
      show("sweep-start", false);
      show("sweep-controls", true);
      const bells = doc.draft && Array.isArray(doc.draft.bells) ? doc.draft.bells.length : 0;
      const pending = doc.draft && doc.draft.pending;
      const marks = pending ? ["start", "top", "end"].filter((p) => typeof pending[p] === "number")
        .map((p) => p + " " + Math.round(pending[p]) + " Hz").join(", ") : "";
      text("sweep-draft", (bells === 1 ? "1 fix" : bells + " fixes") + (marks ? "; marked " + marks : "") + ".");
      text("sweep-tone", doc.tone ? "Play here" : "Play tone");
      // A tone may be no louder than the level approved on the computer.
      const slider = $("sweep-level");
      if (typeof doc.approved_db === "number") {
        const capped = Math.min(Number(slider.value), doc.approved_db);
        slider.max = String(doc.approved_db);
        slider.value = String(capped);
        text("sweep-level-value", db(capped));
      }
    }
    if (mine && !sweepBeat) sweepBeat = setInterval(sweepHeartbeat, 500);
    if (!mine && sweepBeat) { clearInterval(sweepBeat); sweepBeat = 0; }
    const sounding = mine && !!doc.tone;
    if (sounding && !sweepRenew) sweepRenew = setInterval(() => playTone("renew"), 1000);
    if (!sounding && sweepRenew) { clearInterval(sweepRenew); sweepRenew = 0; }
  }
  async function sweepHeartbeat() {
    const doc = S.sweep;
    if (!doc || !doc.mine) return;
    try {
      await call("POST", "/sweep-tune/heartbeat", { device: doc.device, session: doc.session, sustain: !!doc.tone });
    } catch (e) {
      if (e.status) refreshSweep();
    }
  }
  // The session as the daemon last told it. The stream and the answers come on
  // different connections, so an older telling that arrives late is passed over.
  function takeSweep(doc) {
    const held = S.sweep;
    const older = doc && held && doc.run === held.run && typeof doc.version === "number" &&
      typeof held.version === "number" && doc.version < held.version;
    if (older) return;
    // Only answers say whether the session is this phone's; the stream tells everyone
    // the same, so its owner says it.
    if (doc && typeof doc === "object" && typeof doc.mine !== "boolean") {
      const owner = doc.owner && typeof doc.owner.id === "string" ? doc.owner.id : null;
      doc.mine = doc.status === "active" && (owner !== null && S.me && typeof S.me.id === "string"
        ? owner === S.me.id
        : !!(held && held.mine && held.session === doc.session));
    }
    S.sweep = doc;
    renderSweep();
  }
  async function sweepDoc(method, path, body) {
    const answer = await call(method, path, body);
    if (answer && typeof answer === "object" && "status" in answer) takeSweep(answer);
    return answer;
  }
  $("sweep-start").addEventListener("click", () => act(async () => {
    const output = S.state && S.state.output;
    if (!output || !output.uid) { say("There is no output to tune."); return; }
    sweepSequence = 0;
    await sweepDoc("POST", "/sweep-tune/session",
                   { device: output.uid, baseline: "current", expected_revision: S.state.revision, nonce: hex(16) });
  }));
  $("sweep-freq").addEventListener("input", () => { text("sweep-hz", freqOf(Number($("sweep-freq").value)) + " Hz"); });
  $("sweep-level").addEventListener("input", () => { text("sweep-level-value", db(Number($("sweep-level").value))); });
  async function playTone(action) {
    const doc = S.sweep;
    if (!doc || !doc.mine) return;
    const body = {
      device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision,
      action, mode: "manual", frequency_hz: freqOf(Number($("sweep-freq").value)),
      level_db: Number($("sweep-level").value), confirmed: $("sweep-confirm").checked, stop_epoch: doc.stop_epoch,
    };
    if (action === "renew" && doc.tone) body.tone = doc.tone.generation;
    try {
      await sweepDoc("POST", "/sweep-tune/tone", body);
    } catch (e) {
      clearInterval(sweepRenew);
      sweepRenew = 0;
      say(e.message);
    }
  }
  $("sweep-tone").addEventListener("click", () => playTone("play"));
  $("sweep-silence").addEventListener("click", () => act(async () => {
    await sweepDoc("POST", "/sweep-tune/stop", { session: S.sweep ? S.sweep.session : null });
    refreshSweep();
  }));
  // Changes of the draft go one at a time, each on the draft the one before left: a
  // second tap before the first is answered would name a draft that is gone.
  let draftLane = Promise.resolve();
  function drafting(work) {
    const next = draftLane.then(() => act(work));
    draftLane = next;
    return next;
  }
  for (const button of document.querySelectorAll("[data-point]")) {
    button.addEventListener("click", () => {
      // Where the tone is when the mark is tapped, whenever it is sent.
      const mark = { op: "mark", kind: $("sweep-kind").value, point: button.dataset.point, hz: freqOf(Number($("sweep-freq").value)) };
      drafting(async () => {
        const doc = S.sweep;
        if (!doc || !doc.mine) return;
        await sweepDoc("POST", "/sweep-tune/draft", {
          device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision, command: mark,
        });
      });
    });
  }
  $("sweep-undo").addEventListener("click", () => drafting(async () => {
    const doc = S.sweep;
    if (!doc || !doc.mine) return;
    await sweepDoc("POST", "/sweep-tune/draft", {
      device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision, command: { op: "undo" },
    });
  }));
  $("sweep-save").addEventListener("click", () => drafting(async () => {
    const doc = S.sweep;
    if (!doc || !doc.mine) return;
    const saved = await call("POST", "/sweep-tune/save",
                             { device: doc.device, session: doc.session, sequence: nextSequence(), draft_revision: doc.draft_revision });
    say("Saved as " + (saved && saved.name ? saved.name : "a new preset") + ".");
    refreshSweep();
  }));
  $("sweep-end").addEventListener("click", () => act(async () => {
    const doc = S.sweep;
    await sweepDoc("DELETE", "/sweep-tune/session", { device: doc.device, session: doc.session });
  }));

  // ---- room measurement --------------------------------------------------------------
  // The computer runs the measurement; the phone reads the state, sends commands and
  // keeps a run it started alive with heartbeats.
  let measureTimer = 0;
  let measureToken = null;
  const PHASES = {
    idle: "Ready.", error: "The measurement stopped.", result: "Measured.", starting: "Starting…", stopping: "Stopping…",
    accepted: "Applied.", measuring: "Measuring…", verifying: "Verifying…", accepting: "Applying…",
  };
  const BUSY = ["starting", "stopping", "measuring", "verifying", "accepting"];
  // Once a second, or at the shorter interval in milliseconds the card's "data-every"
  // gives (a test whose daemon lets an authorisation lapse sooner).
  function measurePolling(on) {
    clearInterval(measureTimer);
    const every = Number($("measure-card").dataset.every);
    measureTimer = (on || measureToken) && can("tune") ? setInterval(refreshMeasure, every > 0 && every < 1000 ? every : 1000) : 0;
  }
  // One look at a time: a slow answer is not overtaken by the next tick. While a run
  // this phone started is busy, its heartbeat keeps the run and answers with the state,
  // one request a tick instead of two.
  let measureAsking = false;
  async function refreshMeasure() {
    if (!can("tune") || measureAsking) return;
    measureAsking = true;
    try {
      const m = S.measure;
      let beat = null;
      if (m && measureToken && BUSY.includes(m.phase)) {
        try {
          beat = await call("POST", "/measure/controller/heartbeat", { generation: m.generation, authorization: measureToken });
        } catch (e) {
          // Refused, the run is no longer this phone's (the state says why); unanswered,
          // the next tick tries again.
          if (e.status) measureToken = null;
        }
      }
      takeMeasure(beat || await call("GET", "/measure/controller"));
    } catch (e) {
      S.measure = null;
      text("measure-status", e.message);
    } finally {
      measureAsking = false;
    }
    renderMeasure();
    if (!measureToken && S.tab !== "tune") measurePolling(false);
  }
  // The state as the daemon last told it: an answer that set out before a newer one
  // and arrives after it is passed over. A run at rest needs no heartbeat.
  function takeMeasure(doc) {
    const held = S.measure;
    if (doc && held && typeof doc.revision === "number" && typeof held.revision === "number" && doc.revision < held.revision) return;
    S.measure = doc && typeof doc === "object" ? doc : null;
    if (!S.measure || !BUSY.includes(S.measure.phase)) measureToken = null;
  }
  function renderMeasure() {
    const m = S.measure;
    const inputs = m && Array.isArray(m.inputs) ? m.inputs : [];
    if (m) {
      text("measure-status", m.available ? PHASES[m.phase] || m.phase : "Open korvel on the computer to measure.");
      $("measure-progress").style.width = Math.round(Math.max(0, Math.min(1, m.progress || 0)) * 100) + "%";
      text("measure-level", BUSY.includes(m.phase) ? "Microphone " + db(Math.round(m.level_db)) : "");
      show("measure-error", !!m.error);
      text("measure-error", m.error);
      const result = m.result;
      show("measure-result", !!result);
      const box = $("measure-result");
      rebuild(box, result, () => {
        if (!result) return;
        box.append(el("div", null, result.name + " · score " + result.score + (result.verified ? " · verified" : "")));
        for (const reason of Array.isArray(result.reasons) ? result.reasons : []) box.append(el("div", "muted", reason));
      });
    }
    const select = $("measure-input");
    const chosen = select.value;
    rebuild(select, inputs, () => {
      for (const input of inputs) {
        const option = el("option", null, input.name + (input.calibrated ? " (calibrated)" : ""));
        option.value = input.uid;
        select.append(option);
      }
      if (inputs.some((i) => i.uid === chosen)) select.value = chosen;
    });
    select.disabled = inputs.length === 0;
    const busy = !!(m && BUSY.includes(m.phase));
    // Commands need the computer's korvel; a stop is always offered while a run is busy.
    show("measure-controls", !!(m && m.available));
    show("measure-stop", busy || !!(m && m.available));
    $("measure-start").disabled = busy || inputs.length === 0;
    $("measure-verify").disabled = busy || !(m && m.result && !m.result.verified);
    $("measure-accept").disabled = busy || !(m && m.result && m.result.verified);
    show("measure-restore", !!(m && m.restoration_needed));
  }
  async function measureCommand(action, extra) {
    const m = S.measure;
    const body = Object.assign({ action, confirmed: $("measure-confirm").checked, revision: m ? m.revision : 0, one_click: false }, extra);
    takeMeasure(await call("POST", "/measure/controller", body));
    renderMeasure();
  }
  $("measure-start").addEventListener("click", () => act(async () => {
    const token = hex(16);
    await measureCommand("start", { input_uid: $("measure-input").value, authorization: token });
    measureToken = token;
    measurePolling(true);
  }));
  $("measure-verify").addEventListener("click", () => act(async () => {
    const token = hex(16);
    await measureCommand("verify", { authorization: token });
    measureToken = token;
    measurePolling(true);
  }));
  $("measure-accept").addEventListener("click", () => act(() => measureCommand("accept", {})));
  $("measure-restore").addEventListener("click", () => act(() => measureCommand("restore", {})));
  $("measure-stop").addEventListener("click", () => act(async () => {
    measureToken = null;
    takeMeasure(await call("POST", "/measure/controller/stop", {}));
    renderMeasure();
  }));

  // ---- start -----------------------------------------------------------------------
  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("/remote-sw.js").catch(() => {});
  }

  // A pairing code, a link token or an invite in the page's address.
  function redeem(fragment) {
    if (fragment.kind === "g") return join(fragment.value);
    show("pair", true);
    if (fragment.kind === "c") $("code").value = fragment.value;
    return pair(fragment.kind === "t" ? { token: fragment.value } : { code: fragment.value });
  }
  // A link opened while the page is already open changes only its address's fragment.
  window.addEventListener("hashchange", () => {
    const fragment = takeFragment();
    if (fragment) redeem(fragment);
  });

  async function start() {
    const back = takeSignIn();
    if (back) {
      await enter();
      if (S.me) await finishSignIn(back);
      return;
    }
    const fragment = takeFragment();
    if (fragment) return redeem(fragment);
    return enter();
  }
  start();
})();
