import { x } from "./shared-Qq1w2e3r.js";
document.getElementById("app").textContent = x;
