// The sign-in page's two helpers: the sign-in link, and the language toggle.
"use strict";

// A sign-in link, http://host:port/login#token=...&name=..., carries the token in its fragment,
// which a browser never sends to any server (no access log or proxy sees it). The address is made
// plain before anything else happens, so the token stays in neither the address bar nor the
// history, and the token is signed in with as if typed: the same form, the same session cookie.
function signInFromLink() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const token = fragment.get("token");
  if (location.hash) history.replaceState(null, "", location.pathname);
  if (!token) return;
  document.getElementById("token").value = token;
  const name = fragment.get("name");
  if (name) document.getElementById("name").value = name;
  document.getElementById("login").submit();
}

// The page's language is the browser's unless chosen here; the choice is kept in a cookie the
// server reads, for this page and the panel behind it.
function showLanguageToggle() {
  const toggle = document.getElementById("lang-toggle");
  const english = document.documentElement.lang === "en";
  toggle.textContent = english ? "中文" : "English";
  toggle.lang = english ? "zh-CN" : "en";
  toggle.addEventListener("click", () => {
    document.cookie = "ostrel_lang=" + (english ? "zh" : "en") +
                      "; Path=/; Max-Age=31536000; SameSite=Strict";
    location.reload();
  });
}

showLanguageToggle();
signInFromLink();
