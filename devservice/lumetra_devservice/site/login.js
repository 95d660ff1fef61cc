// Sign-in page: the desktop download banner can be dismissed for this device.
"use strict";

(function () {
  const KEY = "lumetra-desktop-banner-dismissed/1";
  const banner = document.querySelector(".desktop-download");
  if (!banner) return;
  try {
    if (localStorage.getItem(KEY) === "1") banner.hidden = true;
  } catch (error) {
    // Without device storage the banner simply stays.
  }
  const dismiss = banner.querySelector(".dismiss");
  if (dismiss) {
    dismiss.addEventListener("click", () => {
      banner.hidden = true;
      try {
        localStorage.setItem(KEY, "1");
      } catch (error) {
        // Dismissed for this visit only.
      }
    });
  }
})();
