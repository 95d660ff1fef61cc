// The Explore view's entry: the frame calls renderExplore on every render of the view.
import './explore.css';
import { showExploreHome } from './home';
import type { ExploreContext } from './types';

export type { Execution, ExploreContext, ExploreSource } from './types';

/** Rebuilds the view from scratch; only device storage carries anything over from the last render. */
export function renderExplore(container: HTMLElement, context: ExploreContext): void {
    showExploreHome(container, context);
}
