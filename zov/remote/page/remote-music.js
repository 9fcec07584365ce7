// The music services: finding, their pages, playing and queueing from them, and a
// phone's own sign-in to a service.
import { $, act, call, el, M, rebuild, report, S, say, show, text, usable } from "./remote-kit.js";
import { refreshQueue, renderNowPlaying, renderQueue } from "./remote-playing.js";

// ---- music: the services, finding, pages, playing and signing in -------------------
// Everything here goes through the computer's player; what it refuses is said as its
// sentence. Titles and names come from the services and other people: text only.
const SERVICES = { apple: "Apple Music", tidal: "TIDAL" };

export async function refreshMusic() {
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
// What the computer can play, as it changes (its player started or stopped, a service
// signed in there): a service that came or went asks again who is signed in.
export function takeMusicStatus(status) {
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
export function takeSignIn() {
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
export async function finishSignIn(back) {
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
