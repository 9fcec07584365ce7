// The phone page's script, kept out of the page so that the page's policy allows no
// inline script at all. This module pairs the phone, follows the daemon's event stream,
// shows the tabs the phone's access allows and starts the page; each tab's views are
// modules of their own beside it.
import { $, act, call, can, report, S, show, text } from "./remote-kit.js";
import { finishSignIn, refreshMusic, takeMusicStatus, takeSignIn } from "./remote-music.js";
import { renderMe } from "./remote-phone.js";
import { refreshPlaying, refreshQueue, renderNowPlaying, renderQueue } from "./remote-playing.js";
import { refreshPlugins, refreshPresets, refreshVolume, renderPresets, renderState, renderVolume } from "./remote-sound.js";
import { measurePolling, refreshMeasure, refreshSweep, renderSweep, takeSweep } from "./remote-tune.js";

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
