// Entry module: the page is painted as it stands ("Connecting to Lumetra…" under the bar) before the interface
// code is fetched and started, so the window shows its frame at once rather than after the code has run. The
// page is marked busy until its controls answer.
import './styles.css';

requestAnimationFrame(() => {
    setTimeout(() => {
        import('./main')
            .then(() => {
                document.body.removeAttribute('aria-busy');
            })
            .catch((error: unknown) => {
                const status = document.getElementById('status');
                if (status !== null) status.textContent = String(error);
            });
    }, 0);
});
