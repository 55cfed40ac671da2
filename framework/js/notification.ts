// Whether the page may show desktop notifications.

import { invoke } from './core';

export type Permission = 'granted' | 'denied' | 'default';

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted');
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>('plugin:notification|request_permission');
}
