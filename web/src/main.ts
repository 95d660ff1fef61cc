// Entry module: wires the page together.
import './styles.css';
// Imported ahead of the page modules so the shell's bridge is captured before any of them runs.
import './bridge';
import { initialView, pressViewButton, requestedViewOf } from './navigation';

const requestedView = requestedViewOf(window.location.search);
const currentView = initialView(requestedView);
pressViewButton(document, currentView);
