// The page's WebSocket to the panel: the server's messages handed to the nodes, the page's sent, and a lost
// connection made again.
import { applyCells, applyEnded, applyEvent, applyStatus, nodes } from "./nodes.js?token={{TOKEN}}";
import { closeLarge, large, largeNode } from "./large.js?token={{TOKEN}}";
import { dropNode } from "./thumbnails.js?token={{TOKEN}}";

// The access token, which every request of the page carries.
export const token = new URLSearchParams(location.search).get("token") || "";
let socket = null;

export function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

export function connect() {
  const state = document.getElementById("connection");
  // Behind a reverse proxy with TLS the page is https, and its socket must be wss.
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  socket = new WebSocket(`${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}`);
  socket.addEventListener("open", () => { state.textContent = "connected"; state.className = ""; });
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    switch (message.t) {
      case "cells": for (const update of message.nodes) applyCells(update); break;
      case "status": applyStatus(message); break;
      case "ended": applyEnded(message); break;
      case "event": applyEvent(message); break;
      case "notice": if (message.n === largeNode) large.notice.textContent = message.text; break;
      default: break;
    }
  });
  socket.addEventListener("close", () => {
    state.textContent = "disconnected: reconnecting";
    state.className = "down";
    closeLarge();
    for (const node of [...nodes.values()]) dropNode(node);
    setTimeout(connect, 2000);
  });
}
