// The script pieces the panel's pages share, as window.VarnokeUI: element building (every
// server or user text goes in as text, never as markup), the one API request helper, the one
// size format, dialogs, toasts, copying, the sidebar drawer and the signed-out state.
(function () {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'svg'];
  // Sent with every API request: the service takes it as the sign of a request made by its
  // own pages (a form posted from another site cannot set it).
  const REQUESTED_WITH = {'X-Requested-With': 'XMLHttpRequest'};

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function icon(name, className) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'i' + (className ? ' ' + className : ''));
    svg.setAttribute('aria-hidden', 'true');
    const use = document.createElementNS(SVG_NS, 'use');
    use.setAttribute('href', '#i-' + name);
    svg.appendChild(use);
    return svg;
  }

  // A button with an optional icon and label; `label` also names an icon-only button.
  function button(className, iconName, label, onClick, iconOnly) {
    const node = el('button', className);
    node.type = 'button';
    if (iconName) node.appendChild(icon(iconName));
    if (iconOnly) {
      node.title = label;
      node.setAttribute('aria-label', label);
    } else if (label) {
      node.appendChild(el('span', null, label));
    }
    if (onClick) node.addEventListener('click', onClick);
    return node;
  }

  function query(params) {
    return Object.keys(params).map(function (k) {
      return encodeURIComponent(k) + '=' + encodeURIComponent(params[k]);
    }).join('&');
  }

  // The size for people: 0 is "0 B"; otherwise the size over the largest power of 1024 not
  // above it (B, KB, MB, GB, TB at most), to at most one decimal, trailing ".0" dropped.
  function formatSize(bytes) {
    const size = Number(bytes) || 0;
    if (size <= 0) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let i = 0;
    while (i < units.length - 1 && Math.pow(1024, i + 1) <= size) i++;
    return String(Math.round(size / Math.pow(1024, i) * 10) / 10) + ' ' + units[i];
  }

  function formatDate(text) {
    if (!text) return '-';
    const date = new Date(text);
    return isNaN(date.getTime()) ? '-' : date.toLocaleDateString();
  }

  function isImage(key) {
    const dot = key.lastIndexOf('.');
    return dot >= 0 && IMAGE_EXTENSIONS.indexOf(key.slice(dot + 1).toLowerCase()) >= 0;
  }

  // The last segment of a key: the name a downloaded file is saved under.
  function fileName(key) {
    const parts = String(key).split('/').filter(Boolean);
    return parts.length ? parts[parts.length - 1] : String(key);
  }

  // ---- the signed-out state ----

  let signedOutShown = false;
  const signedOutListeners = [];

  function isSignedOut(envelope) {
    return !!envelope && envelope.status === 'error' && envelope.message === 'Unauthorized';
  }

  // A bar at the top of the page that says the session ended and links to the login page.
  function showSignedOut() {
    if (signedOutShown) return;
    signedOutShown = true;
    const bar = el('div', 'alert warn signed-out');
    bar.id = 'signed-out';
    bar.setAttribute('role', 'alert');
    const text = el('div');
    text.append(el('span', 'alert-title', 'Your session has ended. '));
    const link = el('a', null, 'Sign in again');
    link.href = 'login';
    text.append(link);
    bar.append(icon('alert'), text);
    const holder = document.querySelector('.main') || document.body;
    holder.insertBefore(bar, holder.firstChild);
    signedOutListeners.forEach(function (fn) { fn(); });
  }

  // An empty state for a view that could not load because the session ended.
  function signedOutState(what) {
    const box = el('div', 'empty');
    box.id = 'empty';
    box.appendChild(icon('lock'));
    box.appendChild(el('h2', null, 'Your session has ended'));
    box.appendChild(el('p', null, 'Sign in again to see ' + what + '.'));
    const link = el('a', 'btn btn-primary', 'Sign in');
    link.href = 'login';
    box.appendChild(link);
    return box;
  }

  // ---- the API ----

  // Sends an API request and reads the reply as the JSON envelope; null when there was no
  // reply or it was not JSON. An "Unauthorized" envelope also shows the signed-out bar.
  async function api(path, init) {
    const options = Object.assign({credentials: 'same-origin', cache: 'no-store'}, init || {});
    options.headers = Object.assign({}, REQUESTED_WITH, options.headers || {});
    let envelope = null;
    try {
      const reply = await fetch(path, options);
      envelope = await reply.json();
    } catch (err) {
      return null;
    }
    if (!envelope || typeof envelope !== 'object') return null;
    if (isSignedOut(envelope)) showSignedOut();
    return envelope;
  }

  // An XMLHttpRequest for an API upload (for its progress events), with the same header.
  function apiRequest(method, path) {
    const xhr = new XMLHttpRequest();
    xhr.open(method, path);
    Object.keys(REQUESTED_WITH).forEach(function (name) { xhr.setRequestHeader(name, REQUESTED_WITH[name]); });
    return xhr;
  }

  // ---- toasts ----

  function toast(message, isError) {
    let holder = document.getElementById('toasts');
    if (!holder) {
      holder = el('div', 'toasts');
      holder.id = 'toasts';
      holder.setAttribute('role', 'status');
      holder.setAttribute('aria-live', 'polite');
      document.body.appendChild(holder);
    }
    const node = el('div', 'toast' + (isError ? ' error' : ''), message);
    holder.appendChild(node);
    setTimeout(function () { node.remove(); }, isError ? 6000 : 2500);
  }

  // ---- dialogs: native <dialog>, Escape closes, focus returns where it was ----

  function openDialog(dialog) {
    const opener = document.activeElement;
    dialog.addEventListener('close', function restore() {
      dialog.removeEventListener('close', restore);
      if (opener && typeof opener.focus === 'function' && document.contains(opener)) opener.focus();
    });
    dialog.showModal();
  }

  // A dialog with a head (title and close cross), a body and a foot; built once per id.
  function makeDialog(id, title) {
    const dialog = el('dialog');
    dialog.id = id;
    dialog.setAttribute('aria-labelledby', id + '-title');
    const head = el('div', 'dlg-head');
    const h = el('h2', null, title);
    h.id = id + '-title';
    const close = button('icon-btn', 'close', 'Close', function () { dialog.close(); }, true);
    close.id = id + '-x';
    head.append(h, close);
    const body = el('div', 'dlg-body');
    body.id = id + '-body';
    const foot = el('div', 'dlg-foot');
    dialog.append(head, body, foot);
    document.body.appendChild(dialog);
    return {dialog: dialog, title: h, body: body, foot: foot};
  }

  // A dialog with one form of one text field: label, input, hint, an error line read out when
  // it changes, Cancel and a submit button; Enter or the button calls `spec.onSubmit`. The
  // parts carry the ids in `spec.ids` ({input, hint, error, form, submit}) and come back with
  // the dialog's own: {dialog, body, foot, field, input, hint, error, cancel, submit}.
  function fieldDialog(id, title, spec) {
    const parts = makeDialog(id, title);
    const field = el('div', 'field');
    const label = el('label', null, spec.label);
    label.htmlFor = spec.ids.input;
    const input = el('input', spec.inputClass || 'input');
    input.id = spec.ids.input;
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('aria-describedby', spec.ids.hint);
    const hint = el('p', 'hint', spec.hint);
    hint.id = spec.ids.hint;
    const error = el('div', 'dlg-error');
    error.id = spec.ids.error;
    error.setAttribute('role', 'alert');
    error.hidden = true;
    field.append(label, input, hint, error);
    const form = el('form');
    form.id = spec.ids.form;
    form.appendChild(field);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      spec.onSubmit();
    });
    parts.body.appendChild(form);
    const cancel = button('btn', null, 'Cancel', function () { parts.dialog.close(); });
    const submit = el('button', 'btn btn-primary', spec.submitLabel);
    submit.type = 'submit';
    submit.id = spec.ids.submit;
    submit.setAttribute('form', form.id);
    parts.foot.append(cancel, submit);
    parts.field = field;
    parts.input = input;
    parts.hint = hint;
    parts.error = error;
    parts.cancel = cancel;
    parts.submit = submit;
    return parts;
  }

  let confirmParts = null;

  // Asks `message` with Cancel (or `cancelLabel`) and an OK button (`okLabel`, red unless
  // `safe`); resolves true on OK. The dialog is the page's own: #confirm-dialog, #confirm-text, #confirm-yes,
  // #confirm-no.
  function confirmAction(message, okLabel, options) {
    const opts = options || {};
    if (!confirmParts) {
      confirmParts = makeDialog('confirm-dialog', 'Please confirm');
      const text = el('p', 'confirm-text');
      text.id = 'confirm-text';
      confirmParts.body.appendChild(text);
      const no = button('btn', null, 'Cancel');
      no.id = 'confirm-no';
      const yes = el('button', 'btn btn-danger');
      yes.type = 'button';
      yes.id = 'confirm-yes';
      confirmParts.foot.append(no, yes);
    }
    const dialog = confirmParts.dialog;
    confirmParts.title.textContent = opts.title || 'Please confirm';
    document.getElementById('confirm-text').textContent = message;
    const yes = document.getElementById('confirm-yes');
    const no = document.getElementById('confirm-no');
    yes.textContent = okLabel || 'OK';
    no.textContent = opts.cancelLabel || 'Cancel';
    yes.className = 'btn ' + (opts.safe ? 'btn-primary' : 'btn-danger');
    return new Promise(function (resolve) {
      let answer = false;
      function onYes() { answer = true; dialog.close(); }
      function onNo() { dialog.close(); }
      function done() {
        yes.removeEventListener('click', onYes);
        no.removeEventListener('click', onNo);
        dialog.removeEventListener('close', done);
        resolve(answer);
      }
      yes.addEventListener('click', onYes);
      no.addEventListener('click', onNo);
      dialog.addEventListener('close', done);
      openDialog(dialog);
      no.focus();
    });
  }

  // Copies `text`; where the clipboard interface is missing (no secure context) it copies the
  // selection of `input` instead. Shows a toast either way; resolves whether it worked.
  async function copyText(text, input, doneMessage) {
    let copied = false;
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch (err) {
      if (input) {
        const type = input.type;
        input.type = 'text';
        input.select();
        try { copied = document.execCommand('copy'); } catch (e) { copied = false; }
        input.type = type;
      }
    }
    toast(copied ? (doneMessage || 'Copied to clipboard!')
                 : 'Could not copy; select the text and copy it by hand.', !copied);
    return copied;
  }

  // ---- the sidebar: a drawer on narrow screens, folded away on wide ones ----

  const narrow = window.matchMedia('(max-width: 768px)');

  function initSidebar(app, foldButton, overlay) {
    function drawerOpen() { return app.classList.contains('drawer-open'); }
    function sync() {
      foldButton.setAttribute('aria-expanded',
                              String(narrow.matches ? drawerOpen() : !app.classList.contains('collapsed')));
    }
    function closeDrawer(returnFocus) {
      if (!drawerOpen()) return;
      app.classList.remove('drawer-open');
      sync();
      if (returnFocus) foldButton.focus();
    }
    foldButton.addEventListener('click', function () {
      if (narrow.matches) app.classList.toggle('drawer-open');
      else app.classList.toggle('collapsed');
      sync();
    });
    overlay.addEventListener('click', function () { closeDrawer(false); });
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && drawerOpen()) closeDrawer(true);
    });
    app.querySelectorAll('.sidebar a, .sidebar button').forEach(function (node) {
      node.addEventListener('click', function () { closeDrawer(false); });
    });
    narrow.addEventListener('change', sync);
    sync();
    return {close: function () { closeDrawer(false); }};
  }

  window.VarnokeUI = {
    el: el,
    icon: icon,
    button: button,
    query: query,
    formatSize: formatSize,
    formatDate: formatDate,
    isImage: isImage,
    fileName: fileName,
    api: api,
    apiRequest: apiRequest,
    isSignedOut: isSignedOut,
    showSignedOut: showSignedOut,
    signedOutState: signedOutState,
    onSignedOut: function (fn) { signedOutListeners.push(fn); },
    toast: toast,
    openDialog: openDialog,
    makeDialog: makeDialog,
    fieldDialog: fieldDialog,
    confirmAction: confirmAction,
    copyText: copyText,
    initSidebar: initSidebar,
    narrow: narrow,
  };
})();
