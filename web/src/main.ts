// Entry module: wires the page together.
import './styles.css';
import './print.css';
// Imported ahead of the page modules so the shell's bridge is captured before any of them runs.
import { bridge } from './bridge';
import { exposeDisclosures } from './disclosures';
import { keepFocus } from './focus-keeper';
import { requestImageRun } from './explore/requested-run';
import { requestedViewOf, takeReturnView } from './navigation';
import { focusRequestedRoom } from './private-room/focus';
import { Shell, isTouchDevice } from './shell';
import { readMethodCatalogue } from './views/registry';

focusRequestedRoom(window.location.search);
requestImageRun(window.location.search);
const shell = new Shell({
    document,
    bridge,
    touch: isTouchDevice(navigator),
    requestedView: requestedViewOf(window.location.search),
    returnView: takeReturnView(),
    wait: (ms) =>
        new Promise((resolve) => {
            setTimeout(resolve, ms);
        }),
    readMethods: readMethodCatalogue,
    // After the next paint, so work done ahead never holds up what the user is shown.
    whenIdle: (task) => {
        requestAnimationFrame(() => {
            setTimeout(task, 0);
        });
    },
});
keepFocus(document, document.body);
exposeDisclosures(document);
void shell.start();
