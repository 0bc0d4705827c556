// Placeholder until the views exist: the page only records which window it
// serves, so the shell has a real page to load in every window.
import "./style.css";

const view = new URLSearchParams(window.location.search).get("view") ?? "main";
const root = document.getElementById("root");
root.dataset.view = view;
root.textContent = "Folvane";
