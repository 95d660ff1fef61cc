// The image run the page's address asks to show (a click on the notice of its end): taken once, by the first
// Explore home drawn while connected.
import { isRequestId } from '../request-id';

let requested: string | undefined;

export function requestImageRun(search: string): void {
    const run = new URLSearchParams(search).get('imageRun');
    requested = isRequestId(run) ? run : undefined;
}

export function takeRequestedImageRun(): string | undefined {
    const run = requested;
    requested = undefined;
    return run;
}
