// Draft review: copy the review link for a colleague.
"use strict";

(function () {
  const button = document.getElementById("copyReviewLink");
  const status = document.getElementById("reviewStatus");
  if (!button || !status) return;
  button.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(location.href);
      status.textContent = "Review link copied.";
    } catch (error) {
      status.textContent = "Copy the address from the address bar instead.";
    }
  });
})();
