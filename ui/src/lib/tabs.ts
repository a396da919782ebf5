// The repository screen's tabs and the one panel that shows the selected tab's content.
import type { Tab } from './types';

export const TAB_PANEL_ID = 'tab-panel';

export const tabId = (tab: Tab): string => `tab-${tab}`;
