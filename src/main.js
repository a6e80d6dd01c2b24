'use strict';

// The native side answers through window.quillan.invoke(command, args),
// which returns a promise for the command's result.
const quillan = window.quillan;
const invoke = (command, args) => quillan.invoke(command, args);

const $ = (id) => document.getElementById(id);

$('boot-view').hidden = false;

invoke('app_info').then(
  (text) => { $('ver').textContent = text == null ? '' : String(text); },
  () => {} // the version label simply stays empty
);
