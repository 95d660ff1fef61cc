// The Explore view's entry: the frame calls renderExplore on every render of the view.
import './explore.css';
import { ExploreView } from './home';
import type { ExploreContext } from './types';

export type { ExploreContext, ExploreSource } from './types';

const views = new WeakMap<HTMLElement, ExploreView>();

/**
 * Draws the home page afresh; only device storage carries anything over from the last render. With `keepPage`
 * (a data refresh) the view the user is in is kept: a sub-page stays untouched while its data is updated, and
 * the home page is redrawn with the keyboard where it was.
 */
export function renderExplore(container: HTMLElement, context: ExploreContext, keepPage = false): void {
    const previous = views.get(container);
    if (keepPage && previous?.canKeep(context) === true) {
        previous.update(context);
        return;
    }
    const view = new ExploreView(container, context);
    views.set(container, view);
    view.home();
}
