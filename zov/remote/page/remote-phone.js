// The Phone tab: this phone's name and access, invites and the link for another phone.
import { $, act, call, report, S, say, show, text } from "./remote-kit.js";

// ---- this phone ------------------------------------------------------------------
const LEVELS = { music: "music only", music_controls: "music and controls", full: "everything but tuning" };
export function renderMe() {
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
